// The writer status lines a client waiting in a writer queue receives every
// second (as numbered lines 199): per writer its number, description and
// what it does. Reads the writer table without waiting; any thread.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "config/writer_record.h"
#include "engine/queues/writer_table.h"

namespace tav {

// "<n> <description> free", "... reserved[ by user@peer] hh:mm:ss" (the
// time left for the medium, at least 0), or "... blanking 42%" and the like
// for the working states.
std::vector<std::string> writerStatusTexts(const WriterTable& table, const std::vector<WriterRecord>& writers,
                                           bool showUsers, time_t now);

}  // namespace tav
