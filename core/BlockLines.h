// What one block of records becomes in the batch tool's output, for every
// path that makes it: the first record's fields, or the means of the
// columns over the block's records.
#pragma once

#include <cstddef>
#include <string>

#include "RecordReader.h"

namespace zerbilo {

// Appends the output line of a block whose first record's bytes, without
// their separator, are [rec, rec + body): the first `columns` fields, missing
// ones empty, and CR LF.
void AppendSimpleLine(const char* rec, std::size_t body, const Syntax& syn, std::size_t columns, std::string& scratch,
                      std::string& line);

// Adds the fields of the record [p, lineEnd), which holds no quote, to one
// running sum per column (columns beyond `columns` are not read).
void AddPlainRecord(const char* p, const char* lineEnd, char field, char decimalMark, float* sums,
                    std::size_t columns) noexcept;

// Adds the fields of the record that starts at text[pos] (which may hold
// quotes) to the sums and moves `pos` past it.
void AddQuotedRecord(const char* text, std::size_t len, std::size_t& pos, const Syntax& syn, char decimalMark,
                     std::string& scratch, float* sums, std::size_t columns);

// Appends the means of a block of `interval` records (sum / interval of
// each column, in the output's number form) and CR LF, and zeroes the sums.
void AppendMeans(float* sums, std::size_t columns, float interval, std::string& line);

}  // namespace zerbilo
