// An entry's name as an archive's own headers hold it, with whether the
// archive declares its character set. Filled by the readers that parse
// headers (zip, cab, RAR 4); a plain value.
#pragma once

#include <string>

namespace crateview {

struct StoredName {
  std::string bytes;            // the name field, as stored
  bool utf8Field = false;       // the name field is flagged as UTF-8
  bool declared = false;        // the archive declares the name: `declaredName`
  std::u16string declaredName;  // from the name field or a Unicode name field
};

}  // namespace crateview
