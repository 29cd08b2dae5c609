// What `sephost bench` measures, apart from its command line and crash handling (bench.cpp):
// the cases, the table's header and one row per case. Runs module code; bench.cpp calls it
// inside se_call_guarded.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "host_cost.h"
#include "library.h"

// Every case, or for a block size N (nonzero) the block alone and its stretches of 1, 8, 64.
std::vector<SeCostCase> se_bench_cases(int32_t block);

void se_bench_print_header(std::ostream& out);
// Measures one case on a fresh instance and prints its row. False with the reason in `error`
// when the module cannot be measured (no instance, too few pins, asleep).
bool se_bench_measure_row(const SeLibrary& library, const SeCostCase& c, std::ostream& out,
                          std::string& error);
