// Holding back condition lines beyond a few a second.
#include "conditions/log_limit.h"

namespace norv {

bool CLogLimit::Admit(uint64_t now) {
  // A window opened at 5000 covers lines through 5999, and 6000 opens the next. heldBack is left
  // alone here, so an unreported count carries over.
  if (!windowOpen || now < windowStart || now - windowStart >= kWindowMs) {
    windowOpen = true;
    windowStart = now;
    linesInWindow = 0;
  }
  if (linesInWindow < kLinesPerWindow) {
    ++linesInWindow;
    return true;
  }
  ++heldBack;
  return false;
}

uint32_t CLogLimit::TakeHeldBack(uint64_t nextLine) {
  if (heldBack == 0) return 0;
  // With a window from 5000, a line at 5999 could still be held back, so the count waits; 6000 or
  // UINT64_MAX releases it.
  if (nextLine >= windowStart && nextLine - windowStart < kWindowMs) return 0;
  const uint32_t count = heldBack;
  heldBack = 0;
  return count;
}

std::string HeldBackLine(const std::string& path, uint32_t count) {
  return path + ": " + std::to_string(count) +
         (count == 1 ? " more condition change" : " more condition changes") +
         " in the same second, not logged one by one.";
}

}  // namespace norv
