// The directory files of the directory-file and Pack tests and the readers of
// their records: the shared builder's (support/volume_builder.h).
#pragma once

#include "support/volume_builder.h"

namespace kvrdirtest {

using Bytes = kvrtest::Bytes;
using Entry = kvrtest::DirFileEntry;
using kvrtest::be32;
using kvrtest::DirFile;
using kvrtest::entry_at;
using kvrtest::entry_bytes;
using kvrtest::name_in;
using kvrtest::name_record;
using kvrtest::NameRecord;
using kvrtest::record_at;
using kvrtest::record_name;
using kvrtest::start_at;
using kvrtest::type_at;

}  // namespace kvrdirtest
