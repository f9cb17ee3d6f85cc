#ifndef KRV_TABLES_TABLE_FILE_OPTIONS_H_
#define KRV_TABLES_TABLE_FILE_OPTIONS_H_

namespace krv {

// How the plain text of a table file is split into rows and cells.
struct TableFileOptions {
  bool hasHeader = false;  // skip everything up to and including the first line feed
  char delimiter = ',';
  char quote = '"';
};

}  // namespace krv

#endif  // KRV_TABLES_TABLE_FILE_OPTIONS_H_
