#pragma once
// Demo records for a new user's first run, and synthetic catalogues for
// benchmarks.

#include <cstdint>
#include <string>
#include <vector>

#include "store.hpp"

namespace tarvik::backoffice {

struct DemoStaff {
    std::string name;
    std::string role;
    std::string email;
    std::string pin;
};

// The demo staff with their PINs; these are printed at start.
const std::vector<DemoStaff> &demo_staff();

// Seeds a small shop (business, 2 branches, 3 stores, 4 staff, about 60
// products in 6 categories) unless the database already holds a business.
// Returns true when it seeded.
bool seed_demo(Store &store);

// Adds `count` synthetic products ("#S1", "#S2", ...) unless they are there already.
void seed_synthetic_products(Store &store, std::int64_t count);

}  // namespace tarvik::backoffice
