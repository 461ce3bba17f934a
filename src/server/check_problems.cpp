// The problem pass of the normal check run.
#include "analysis/world.h"
#include "server/check.h"

namespace zandrel::check {

const bool kProblemListsAvailable = false;

void report_problems(const world::World&, const CheckOptions&, ProblemTally&, std::FILE*) {}

}  // namespace zandrel::check
