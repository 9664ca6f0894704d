#pragma once

#include "platform/shared_list.h"
#include "records/generation_record.h"

//! The generation records, newest first, shared in chunks (see SharedList).
using RecordList = SharedList<GenerationRecord>;
