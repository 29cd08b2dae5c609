// What every validation check sees, and the table of checks. A check drives a freshly loaded
// library in a child process; it returns true when the library honours the contract, or false
// with one line saying what it did wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library.h"

struct SeValidateContext {
    SeLibrary library;
    int32_t gain_factor = 0; // the factor the reference multiplies by
    uint32_t seed = 1;       // for the random block sizes and sample values
    // Set by a check that cannot apply to this library (and then returns true): the check is
    // reported as skipped with this reason.
    std::string skip_reason;
    // Set by a passing check that measured something worth showing beside its result.
    std::string note;
};

using SeValidateFn = bool (*)(SeValidateContext& context, std::string& why);

// Contract checks hold for any module of the host, whatever it computes; gain checks drive a
// five-pin stereo gain and compare its output with the factor's reference.
enum class SeCheckFamily { Contract, Gain };
const char* se_family_name(SeCheckFamily family); // "contract" or "gain"

struct SeValidateCheck {
    const char* name;        // "group.check", stable: --include and --exclude match it
    const char* description; // one line for --list
    SeValidateFn run;
    SeCheckFamily family = SeCheckFamily::Contract; // set by the table from the check's file
};

// Every check, in the order they run, grouped by the prefix of their names.
const std::vector<SeValidateCheck>& se_validate_checks();

// The groups, one file each. Contract checks:
void se_add_image_checks(std::vector<SeValidateCheck>& checks);
void se_add_loading_checks(std::vector<SeValidateCheck>& checks);
void se_add_notice_checks(std::vector<SeValidateCheck>& checks);
void se_add_hostile_checks(std::vector<SeValidateCheck>& checks);
void se_add_resource_checks(std::vector<SeValidateCheck>& checks);
void se_add_host_speed_checks(std::vector<SeValidateCheck>& checks);
// Gain checks:
void se_add_lifecycle_checks(std::vector<SeValidateCheck>& checks);
void se_add_pin_checks(std::vector<SeValidateCheck>& checks);
void se_add_processing_checks(std::vector<SeValidateCheck>& checks);
void se_add_state_checks(std::vector<SeValidateCheck>& checks);
void se_add_config_checks(std::vector<SeValidateCheck>& checks);
void se_add_bad_input_checks(std::vector<SeValidateCheck>& checks);
