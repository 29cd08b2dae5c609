// Hostile host input: answers a careless or damaged host may give. The module must take them
// without crashing, process and close.
#include <climits>

#include "host_instance.h"
#include "validate/check.h"

namespace {

bool pin_counts(SeValidateContext& context, std::string& why) {
    int32_t described = 0;
    {
        HostInstance probe(context.library, 64);
        if (!probe.created()) {
            why = "makeModule(0, 1, callback, host) returned null";
            return false;
        }
        probe.describe_pins();
        described = probe.pin_count();
    }
    const int32_t counts[] = {0,  1,       described - 1, described + 1, described + 100,
                              -1, INT_MAX, INT_MIN};
    for (int32_t count : counts) {
        HostInstance instance(context.library, 64);
        if (!instance.created()) {
            why = "makeModule(0, 1, callback, host) returned null";
            return false;
        }
        instance.set_reported_pin_count(count);
        instance.describe_and_open();
        for (int32_t k = 0; k < instance.pin_count(); ++k) {
            if (instance.pin(k).properties.direction == DR_IN) {
                instance.set_input_state(k, STATE_RUNNING);
            }
        }
        for (int block = 0; block < 3; ++block) {
            instance.run_block(64);
        }
        instance.close();
    }
    return true;
}

} // namespace

void se_add_hostile_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"hostile.pin_counts",
                      "host pin counts 0, 1, fewer and more than described, negative, 0x7FFFFFFF "
                      "and 0x80000000 are survived",
                      pin_counts});
}
