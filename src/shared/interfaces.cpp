/*
 * Hands out a fresh do-nothing progress display on each call.
 */
#include "shared/interfaces.h"

namespace korvex {

std::shared_ptr<IShowProgress> NewNullShowProgress() {
  return std::make_shared<TcNullIShowProgressImp>();
}

}  // namespace korvex
