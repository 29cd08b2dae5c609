// Loading and description: the two exports, module indexes that name no module, the texts and
// the record makeModule hands out.
#include <climits>
#include <cstring>

#include "validate/check.h"
#include "validate/known_libraries.h"

namespace {

// Loads the same path into a separate SeLibrary, so any load failure and its reason come from
// se_load_library. The extra handle is released again on success.
bool exports(SeValidateContext& context, std::string& why) {
    SeLibrary again;
    if (!se_load_library(context.library.path, again, why)) {
        return false;
    }
    se_unload_library(again);
    return true;
}

// The host's record is bigger than the module's part of it; the tail must stay as it was.
struct HostModuleProperties {
    // The tail gives room to detect writes past the end of SEModuleProperties.
    SEModuleProperties properties;
    uint32_t tail[8];
};

HostModuleProperties prefilled() {
    HostModuleProperties record;
    // Every byte is set to 0x5A, so a byte the module changes shows up when the record is compared
    // against the copy taken before the call.
    std::memset(&record, 0x5A, sizeof record);
    return record;
}

bool printable_text(const char* text, const char* field, std::string& why) {
    if (text == nullptr) {
        why = std::string(field) + " is null";
        return false;
    }
    size_t length = 0;
    // Scans at most 512 bytes and rejects any byte below 0x20, tab and newline included. Bytes
    // from 0x80 up pass, because the comparison is made on unsigned char.
    for (; length < 512 && text[length] != '\0'; ++length) {
        if (static_cast<unsigned char>(text[length]) < 0x20) {
            why = std::string(field) + " holds a control character";
            return false;
        }
    }
    // Length 0 means an empty string. Length 512 means no terminator among the first 512 bytes, so
    // a 600-character name fails here.
    if (length == 0 || length == 512) {
        why = std::string(field) + (length == 0 ? " is empty" : " is not terminated in 512 bytes");
        return false;
    }
    return true;
}

bool module_properties(SeValidateContext& context, std::string& why) {
    HostModuleProperties record = prefilled();
    const HostModuleProperties before = record;
    const int32_t result = context.library.get_module_properties(0, &record.properties);
    if (result != 1) {
        why = "getModuleProperties(0) returned " + std::to_string(result) + ", not 1";
        return false;
    }
    if (record.properties.sdk_version != kSdkVersion) {
        why = "sdk_version reads " + std::to_string(record.properties.sdk_version) + ", not 2230";
        return false;
    }
    // host_field0, host_field1 and the tail must still match the prefilled copy; the module's
    // other fields may be written.
    if (record.properties.host_field0 != before.properties.host_field0 ||
        record.properties.host_field1 != before.properties.host_field1 ||
        std::memcmp(record.tail, before.tail, sizeof record.tail) != 0) {
        why = "getModuleProperties wrote fields of the host's record it does not own "
              "(offsets 0x0C, 0x10 or past 0x17)";
        return false;
    }
    if (!printable_text(record.properties.name, "name", why) ||
        !printable_text(record.properties.id, "id", why) ||
        !printable_text(record.properties.about, "about", why)) {
        return false;
    }
    // Our own libraries must also carry the texts of their row in the table.
    const SeKnownLibrary* known = se_find_known_library(context.library.path, record.properties.id);
    if (known != nullptr) {
        const std::pair<const char*, const char*> texts[] = {
            {record.properties.name, known->display_name},
            {record.properties.id, known->identifier},
        };
        for (const auto& [got, want] : texts) {
            if (std::strcmp(got, want) != 0) {
                why = std::string("module text \"") + got + "\" should read \"" + want + "\"";
                return false;
            }
        }
    }
    return true;
}

// A host callback that answers 0 to every call and ignores its arguments; it is enough for
// instances that are only created and closed.
int32_t SE_CALL silent_host(SEMod_struct_base2*, int32_t, int32_t, int32_t, void*, float) {
    return 0;
}

bool unknown_index(SeValidateContext& context, std::string& why) {
    // Indexes beyond the one module, a negative one and both int32 extremes must all answer 0 and
    // still write sdk_version.
    for (int32_t index : {1, 2, -1, INT_MAX, INT_MIN}) {
        HostModuleProperties record = prefilled();
        const HostModuleProperties before = record;
        const int32_t result = context.library.get_module_properties(index, &record.properties);
        const std::string call = "getModuleProperties(" + std::to_string(index) + ")";
        if (result != 0) {
            why =
                call + " returned " + std::to_string(result) + " for an index that names no module";
            return false;
        }
        if (record.properties.sdk_version != kSdkVersion) {
            why = call + " did not write sdk_version 2230";
            return false;
        }
        // sdk_version is put back to its prefilled value, so the memcmp tests that every other
        // byte, the tail included, is unchanged.
        record.properties.sdk_version = before.properties.sdk_version;
        if (std::memcmp(&record, &before, sizeof record) != 0) {
            why = call + " wrote more than sdk_version";
            return false;
        }
    }
    // Each pair is an index and a kind. The first two and the last are wrong indexes with kind 1;
    // the middle three are index 0 with wrong kinds.
    const int32_t bad[][2] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}, {0, -1}, {INT_MAX, 1}};
    for (const auto& args : bad) {
        SEMod_struct_base2* record =
            context.library.make_module(args[0], args[1], silent_host, nullptr);
        if (record != nullptr) {
            why = "makeModule(" + std::to_string(args[0]) + ", " + std::to_string(args[1]) +
                  ") made an instance; only index 0, kind 1 exists";
            // An instance made against the rule is closed through its own dispatcher before the
            // check fails.
            record->dispatcher_ptr(record, MOD_CLOSE, 0, 0, nullptr, 0.0f);
            return false;
        }
    }
    return true;
}

bool record_fields(SeValidateContext& context, std::string& why) {
    int host_a = 0;
    int host_b = 0;
    // Each instance gets its own host pointer, so host_reserved can be matched to the call that
    // made it.
    SEMod_struct_base2* a = context.library.make_module(0, 1, silent_host, &host_a);
    SEMod_struct_base2* b = context.library.make_module(0, 1, silent_host, &host_b);
    if (a == nullptr || b == nullptr) {
        why = "makeModule(0, 1, callback, host) returned null";
        return false;
    }
    static const uint8_t kZeros[16] = {};
    // The conditions form one chain, so only the first fault found is kept in why. Magic, version,
    // entries and reserved fields are examined on a alone.
    if (a->magic != kSeMagic || a->version != 1) {
        why = "the record's magic or version is wrong";
    } else if (a->host_reserved != &host_a || b->host_reserved != &host_b) {
        why = "host_reserved is not the host pointer given to makeModule";
    } else if (a == b || a->object_ptr == nullptr || a->object_ptr == b->object_ptr) {
        why = "two makeModule calls did not make two distinct instances";
    } else if (a->dispatcher_ptr == nullptr || a->sub_process_ptr == nullptr ||
               a->event_handler_ptr == nullptr) {
        why = "a new record lacks one of its three entries";
    } else if (a->reserved1 != 0 || std::memcmp(a->reserved2, kZeros, sizeof kZeros) != 0) {
        why = "the reserved fields of a new record are not zero";
    }
    // Both instances are closed whether or not a fault was found. An answer other than 1 is
    // reported only when nothing earlier failed.
    const int32_t closed_a = a->dispatcher_ptr(a, MOD_CLOSE, 0, 0, nullptr, 0.0f);
    const int32_t closed_b = b->dispatcher_ptr(b, MOD_CLOSE, 0, 0, nullptr, 0.0f);
    if (why.empty() && (closed_a != 1 || closed_b != 1)) {
        why = "MOD_CLOSE did not answer 1";
    }
    return why.empty();
}

} // namespace

void se_add_loading_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"loading.exports",
                      "the file loads and exports getModuleProperties and makeModule", exports});
    checks.push_back(
        {"loading.module_properties",
         "index 0 answers 1 with SDK version 2230 and the module texts, writing nothing else",
         module_properties});
    checks.push_back(
        {"loading.unknown_index",
         "indexes and kinds that name no module answer 0 or null and write only sdk_version",
         unknown_index});
    checks.push_back({"loading.record",
                      "makeModule hands out a record with magic, version, host pointer, entries "
                      "and zero reserved fields",
                      record_fields});
}
