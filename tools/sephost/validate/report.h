// What one validate run found, and the JSON and JUnit documents made from it. The text report is
// printed as the checks run; these are written at the end, from the same outcomes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "validate/check.h"
#include "validate/isolation.h"

struct SeCheckOutcome {
    const SeValidateCheck* check;
    SeJobResult result; // text on one line
};

struct SeLibraryRun {
    std::string library;
    bool has_factor = false;
    int32_t factor = 0;
    std::string factor_source; // "--factor", "variant table", "measured", or why there is none
    std::string version;       // from the file's version resource
    uint32_t seed = 1;
    std::vector<SeCheckOutcome> outcomes;

    int count(SeJobStatus status) const;
};

void se_write_json(std::ostream& out, const std::vector<SeLibraryRun>& runs);
void se_write_junit(std::ostream& out, const std::vector<SeLibraryRun>& runs);
// The summary table of a run over several libraries: one row each.
void se_write_summary(std::ostream& out, const std::vector<SeLibraryRun>& runs);
