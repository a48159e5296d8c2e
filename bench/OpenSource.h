// Opening a file into a document's source table as the window's Open does:
// the threaded reader, the text held of the file open before shared when the
// file's bytes are that text, and the table replaced only when the read ends
// well.
#pragma once

#include <cstdio>

#include "Pipeline.h"

namespace zerbilo::bench {

inline bool OpenSource(const char* path, DocumentState& doc, unsigned threads, std::uint32_t keepLines = 0) {
  CellTable fresh;
  LoadOptions load;
  load.limits.threads = threads;
  load.keepLines = keepLines;
  load.held = doc.SourceTable.Stores().source;
  const Outcome loaded = LoadTable(path, fresh, load);
  load.held.reset();  // the result may take over the old bytes in place
  if (!loaded.ok()) {
    std::fprintf(stderr, "open failed: %s\n", loaded.error ? ErrorText(loaded.error).c_str() : Describe(loaded.status));
    return false;
  }
  static_cast<void>(ReplaceSource(doc, std::move(fresh)));
  return true;
}

}  // namespace zerbilo::bench
