/*
 * Keeps one watch pointer per thread; each scope saves the previous pointer and restores it when
 * destroyed.
 */
#include "process/child_watch.h"

namespace tav {

namespace {
thread_local ChildWatch* watching = nullptr;
}

ScopedChildWatch::ScopedChildWatch(ChildWatch& watch) : before_(watching) { watching = &watch; }

ScopedChildWatch::~ScopedChildWatch() { watching = before_; }

ChildWatch* currentChildWatch() { return watching; }

}  // namespace tav
