// The DVD side of a reserved writer: which DVD media the writers can
// write, what dvd+rw-mediainfo says about the inserted medium, formatting
// with dvd+rw-format and blanking a DVD±RW with growisofs. The runs work on
// the reservation's writer and run on the thread that holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/writer_record.h"
#include "engine/engine_settings.h"
#include "engine/queues/reservation.h"

namespace tav {

// "DVD-R DVD-RW DVD+R DVD+RW" for the writers with those speeds, in
// writer order (a medium of several writers is named several times); ""
// when none writes DVDs.
std::string getSupportedMedia(const std::vector<WriterRecord>& writers);
// Throws "<name> support disabled!" without DVD support and "No <name>
// writer available!" when no writer writes the medium.
void requireFeature(const EngineSettings& settings, std::string_view name);

// What dvd+rw-mediainfo found.
enum class MediaInfo { kDvd, kCd, kNoMedium, kFailed };
// Sets the writer's medium type and blank flag from dvd+rw-mediainfo. The
// type is cleared first, so a failed run never leaves the last medium's
// type behind. A CD (its exit 252) is left for the ATIP to name. Throws
// "run_DVDplusRW_mediainfo timeout".
MediaInfo run_DVDplusRW_mediainfo(Reservation& reservation);
// The medium type a "Mounted Media:" line names, "" for none of it.
std::string mountedMediaType(std::string_view line);

// Formats the DVD±RW ("HINT dvd-format started", "percentDone" from its
// -gui lines). dvd+rw-format exits 0 even when it fails, so its ":-(" lines
// decide: throws "dvd+rw-format [<its complaint>]", or
// "run_DVDplusRW_format timeout".
void run_DVDplusRW_format(Reservation& reservation, bool force);

// The first step of writing a DVD: formatting with -force when the job
// asked for it, without it for a blank DVD+RW or DVD-RW; nothing
// otherwise. Throws what run_DVDplusRW_format throws.
void formatBeforeWriting(Reservation& reservation);

// True for the media that growisofs blanks instead of cdrecord.
bool blanksWithGrowisofs(std::string_view medium);
// Blanks the DVD±RW: "all" overwrites it with zeros, any other type writes
// an empty file system. Throws "growisofs [<complaint>]", "growisofs
// failed" for another non-zero result, or "growisofs timeout".
void run_DVDplusRWBlank(Reservation& reservation, std::string_view type);
// The percentage of a growisofs "written/total" progress line.
std::optional<double> growisofsPercent(std::string_view line);

}  // namespace tav
