// The engine library behind the seam: the factory of the engine-driven class
// in the program and the worker pool. Only this adapter links the library.
#pragma once

#include "jobs/dg_engine.h"

namespace qv::jobs {

DgEngineFactory K641EngineFactory();

}  // namespace qv::jobs
