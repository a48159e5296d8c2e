# The fuzz targets and their corpus replay. Included by fuzz/CMakeLists.txt
# for the list, and by tests/faults/CMakeLists.txt, which calls
# zerbilo_add_fuzz_replays() so that every build, with any compiler and
# without libFuzzer, replays each target's seed corpus as a ctest test
# labelled "fuzz-replay".
set(ZERBILO_FUZZ_TARGETS reader whole_path batch_vs_window open_on_threads decompress utf16)
set(ZERBILO_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# The decompressors' target compares with the reference libraries themselves.
function(zerbilo_link_fuzz_references target name)
  if(name STREQUAL "decompress")
    find_package(ZLIB REQUIRED)
    find_package(zstd REQUIRED CONFIG)
    target_link_libraries(${target} PRIVATE ZLIB::ZLIB zstd::libzstd_shared)
  endif()
endfunction()

function(zerbilo_add_fuzz_replays)
  foreach(name IN LISTS ZERBILO_FUZZ_TARGETS)
    add_executable(zerbilo_replay_${name} ${ZERBILO_FUZZ_DIR}/${name}.cpp ${ZERBILO_FUZZ_DIR}/replay_main.cpp)
    target_include_directories(zerbilo_replay_${name} PRIVATE ${ZERBILO_FUZZ_DIR})
    target_link_libraries(zerbilo_replay_${name} PRIVATE zerbilo_core zerbilo_warnings)
    zerbilo_link_fuzz_references(zerbilo_replay_${name} ${name})
    add_test(NAME fuzz-replay.${name} COMMAND zerbilo_replay_${name} ${ZERBILO_FUZZ_DIR}/corpus/${name})
    set_tests_properties(fuzz-replay.${name} PROPERTIES LABELS fuzz-replay)
  endforeach()
endfunction()
