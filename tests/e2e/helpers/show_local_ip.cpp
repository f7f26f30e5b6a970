/*
 * Prints the address get_local_ip gives, or "none" without one.
 */
#include <iostream>

#include "Utils.hpp"

int main() {
  std::cout << get_local_ip().value_or("none") << '\n';
  return 0;
}
