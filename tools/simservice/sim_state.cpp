/*
 * Builds the shared state; options is declared first, so clock, random and roster read it after
 * the move.
 */
#include "sim_state.h"

namespace simservice {

SimState::SimState(SimServiceOptions serviceOptions)
    : options(std::move(serviceOptions)),
      clock(options.baseTime, options.manualClock),
      random(options.seed),
      roster(clock, random, options.operatorId)
{
}

} // namespace simservice
