/*
 * Builds the table of validation checks once, appending each group in run order and marking every
 * group's checks with its family.
 */
#include "validate/check.h"

namespace {

using SeAddChecksFn = void (*)(std::vector<SeValidateCheck>& checks);

void add(std::vector<SeValidateCheck>& all, SeAddChecksFn add_group, SeCheckFamily family) {
    // Rows before first belong to earlier groups, so only the rows this group appended get the
    // family, and any family a group set itself is overwritten.
    const size_t first = all.size();
    add_group(all);
    for (size_t k = first; k < all.size(); ++k) {
        all[k].family = family;
    }
}

} // namespace

const char* se_family_name(SeCheckFamily family) {
    return family == SeCheckFamily::Contract ? "contract" : "gain";
}

const std::vector<SeValidateCheck>& se_validate_checks() {
    // A function-local static is built on the first call only; later calls return the same vector.
    static const std::vector<SeValidateCheck> checks = [] {
        std::vector<SeValidateCheck> all;
        add(all, se_add_image_checks, SeCheckFamily::Contract);
        add(all, se_add_loading_checks, SeCheckFamily::Contract);
        add(all, se_add_notice_checks, SeCheckFamily::Contract);
        add(all, se_add_hostile_checks, SeCheckFamily::Contract);
        add(all, se_add_resource_checks, SeCheckFamily::Contract);
        add(all, se_add_host_speed_checks, SeCheckFamily::Contract);
        add(all, se_add_lifecycle_checks, SeCheckFamily::Gain);
        add(all, se_add_pin_checks, SeCheckFamily::Gain);
        add(all, se_add_processing_checks, SeCheckFamily::Gain);
        add(all, se_add_state_checks, SeCheckFamily::Gain);
        add(all, se_add_config_checks, SeCheckFamily::Gain);
        add(all, se_add_bad_input_checks, SeCheckFamily::Gain);
        return all;
    }();
    return checks;
}
