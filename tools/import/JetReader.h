#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kar::import {

// One value of a table read from a Jet file: null, text (UTF-8), or the raw
// bytes of an OLE object (`object` set).
struct JetValue {
    std::optional<std::string> bytes; // nullopt for a null
    bool object = false;
};

struct JetColumn {
    std::string name; // as stored in the file
    int type = 0;     // libmdb's column type code
    std::string typeName;
};

// The wanted columns of one table, with every live row in file order.
struct JetTable {
    std::string name;
    int jetVersion = 0; // 3 or 4
    std::vector<JetColumn> columns; // in the order asked for; empty name = not taken
    std::vector<std::vector<JetValue>> rows;
};

// Reads table `table` (case-insensitive) of the Jet 3 or Jet 4 file at
// `path`, taking `columns` by name (case-insensitive) in the given order; an
// empty name yields an empty text in every row. Texts and numbers, dates and
// other values come back as text (see the README's table), OLE objects as
// raw bytes. The file is checked (size, signature, version, page size)
// before libmdb sees it, and libmdb runs in a child process with a memory
// limit, so a damaged file cannot bring the caller down. Throws kar::Error
// (kFileError) with a clear message for a missing, unreadable, damaged,
// encrypted or unsupported file, a missing table or column, a value that
// cannot be read, and a row count that disagrees with the table's own.
JetTable readJetTable(const std::string& path, const std::string& table, const std::vector<std::string>& columns);

// The most memory a child reading a Jet file of `fileBytes` may take beyond
// what it had when it started: a fixed allowance for libmdb's own tables and
// a small multiple of the file for the values, their texts and the report. A
// damaged file that sends libmdb round in circles, allocating as it goes, is
// stopped there in about a second instead of growing to a gigabyte.
uint64_t readerMemoryLimit(uint64_t fileBytes);

// The ISO 8601 text of a Jet date value (days since 1899-12-30, the fraction
// being the time of day): "YYYY-MM-DD" for a whole day, "HH:MM:SS" for a time
// on day zero, "YYYY-MM-DDTHH:MM:SS" otherwise, rounded to the second.
// Nullopt outside the years 100 to 9999 or for a value that is no number.
std::optional<std::string> jetDateText(double value);

// The plain decimal text of a currency value stored in ten-thousandths:
// no exponent, trailing zeros and a bare point dropped ("12.5", "-3").
std::string jetMoneyText(long long tenThousandths);

} // namespace kar::import
