// Stands in for a new version of the program: records the arguments it was started with, as a
// JSON array in the file named like its program file with ".args" appended, and ends.
#include <string>

#include "core/file.h"
#include "core/json.h"
#include "entry.h"

int programMain(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  std::string record = "[";
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) record += ",";
    record += core::encodeJsonString(args[i]);
  }
  record += "]\n";
  return core::writeWholeFile(args[0] + ".args", record, 0666).failed() ? 1 : 0;
}
