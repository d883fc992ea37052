#pragma once

#include <vector>

namespace Hardware::Vorn::AradAcl {

/// Takes out of `all` the elements that `taken` holds for, and returns them in their order.
template <class T, class Pred>
std::vector<T> takeOut(std::vector<T>& all, Pred taken) {
  std::vector<T> out;
  std::erase_if(all, [&](const T& one) {
    if (!taken(one)) return false;
    out.push_back(one);
    return true;
  });
  return out;
}

}  // namespace Hardware::Vorn::AradAcl
