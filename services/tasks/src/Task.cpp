/*
 * Stamps each task with the tick count at construction.
 */
#include "zvbase/Task.h"

#include "win/kernel.h"

namespace zvbase {

Task::Task() : m_dwCreationTick(GetTickCount()) {}

}  // namespace zvbase
