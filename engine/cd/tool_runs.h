// The tool runs of a CD burn, each on a Process the caller made: mkisofs
// making the writer's image file or measuring the image (run_mkisofs), the
// watch loop of a cdrecord writing run with, on the fly, the mkisofs that
// feeds it (run_cdrecord2's loop), and real-time scheduling for that
// mkisofs. They run on the thread that holds the writer; leaving by an
// exception leaves the Processes to their owners, whose destruction stops
// the tools.
#pragma once

#include <string>

#include "engine/image/mkisofs_args.h"

namespace tav {

class Cdrecord;
class CdrecordWatch;
class MkisofsSink;
class Process;

// run_mkisofs: starts `mkisofs` for the job (its output kMeasure or
// kImageFile), applies the image-run line rules to every line, waiting at
// most `timeoutSeconds` for each. Throws "mkisofs timeout" (the tool is
// stopped) and "can't make CD-image" when it fails. Returns the command,
// whose volume id the job option keeps.
MkisofsCommand runMkisofs(Process& mkisofs, const MkisofsJob& job, MkisofsSink& sink, int timeoutSeconds = 120);

// The watch loop of a started cdrecord run: its lines go through `watch`;
// `mkisofs` (may be null), which feeds cdrecord on the fly, has its
// messages drained so that it never blocks on them. At the end the
// cdrecord result decides (the watch's errors), then the result of the
// mkisofs: a failed image is "can't make CD-image", never a written disc.
// A cdrecord stuck after its lost-device lines is stopped first. Throws
// what the Cdrecord line rules and the watch throw ("cdrecord timeout").
void watchCdrecord(Cdrecord& cdrecord, Process* mkisofs, CdrecordWatch& watch, int mkisofsTimeoutSeconds = 120);

// Round-robin real-time scheduling (priority 97) for the mkisofs that
// feeds a writer, so the writer's buffer never runs empty; when the system
// refuses, the privileged helper at `setSchedulerPath` is asked and a
// failure logged ("Cannot set mkisofs scheduler to RR %d", level 2).
// Never throws.
void raiseToRealTime(int pid, const std::string& setSchedulerPath);

}  // namespace tav
