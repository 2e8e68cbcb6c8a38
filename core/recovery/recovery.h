// Forensic recovery: read-only disk acquisition (acquisition.h) and signature carving with
// carved-file extraction (carver.h); partition tables (partitions.h) and mobile backups
// (mobile.h) have headers of their own. Every evidence source is opened through
// storage::open_source_read_only and never written.
#pragma once

#include "core/recovery/acquisition.h"
#include "core/recovery/carver.h"
