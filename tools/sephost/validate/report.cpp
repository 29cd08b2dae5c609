/*
 * Turns the outcomes of a validate run, one SeLibraryRun per library, into a JSON document, a
 * JUnit XML document and a fixed-width summary table. Each writer walks the runs in order and each
 * run's outcomes in order. Counts come from SeLibraryRun::count, and total sums them over all runs
 * for the document-wide figures. Check text passes through json_quote for JSON and through
 * xml_text for XML.
 */
#include "validate/report.h"

#include <cstdio>
#include <ostream>

#include "io/json_text.h"

namespace {

// Any status other than Passed or Skipped is written as "fail".
const char* status_word(SeJobStatus status) {
    switch (status) {
    case SeJobStatus::Passed:
        return "pass";
    case SeJobStatus::Skipped:
        return "skip";
    case SeJobStatus::Failed:
        break;
    }
    return "fail";
}

int total(const std::vector<SeLibraryRun>& runs, SeJobStatus status) {
    int sum = 0;
    for (const SeLibraryRun& run : runs) {
        sum += run.count(status);
    }
    return sum;
}

// Text for an XML attribute or element; characters XML 1.0 cannot carry become '?'.
std::string xml_text(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            // Control bytes below 0x20 other than tab, newline and carriage return become '?';
            // bytes from 0x80 up pass through unchanged.
            escaped += byte < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : c;
        }
    }
    return escaped;
}

// Keeps what follows the last slash or backslash: "a/b\gain.dll" gives "gain.dll", and a path with
// neither is returned whole.
std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int SeLibraryRun::count(SeJobStatus status) const {
    int sum = 0;
    for (const SeCheckOutcome& outcome : outcomes) {
        sum += outcome.result.status == status ? 1 : 0;
    }
    return sum;
}

void se_write_json(std::ostream& out, const std::vector<SeLibraryRun>& runs) {
    // Every element after the first is preceded by a comma, so no array ends in a trailing comma.
    out << "{\n  \"libraries\": [";
    for (size_t r = 0; r < runs.size(); ++r) {
        const SeLibraryRun& run = runs[r];
        // A run without a factor writes JSON null rather than 0.
        out << (r == 0 ? "" : ",") << "\n    {\n      \"library\": " << json_quote(run.library)
            << ",\n      \"factor\": " << (run.has_factor ? std::to_string(run.factor) : "null")
            << ",\n      \"factor_source\": " << json_quote(run.factor_source)
            << ",\n      \"version\": " << json_quote(run.version)
            << ",\n      \"seed\": " << run.seed << ",\n      \"tests\": [";
        for (size_t k = 0; k < run.outcomes.size(); ++k) {
            const SeCheckOutcome& o = run.outcomes[k];
            out << (k == 0 ? "" : ",") << "\n        {\"name\": " << json_quote(o.check->name)
                << ", \"result\": \"" << status_word(o.result.status) << "\", \"family\": \""
                << se_family_name(o.check->family)
                << "\", \"message\": " << json_quote(o.result.text) << "}";
        }
        out << "\n      ],\n      \"passed\": " << run.count(SeJobStatus::Passed)
            << ",\n      \"failed\": " << run.count(SeJobStatus::Failed)
            << ",\n      \"skipped\": " << run.count(SeJobStatus::Skipped) << "\n    }";
    }
    out << "\n  ],\n  \"passed\": " << total(runs, SeJobStatus::Passed)
        << ",\n  \"failed\": " << total(runs, SeJobStatus::Failed)
        << ",\n  \"skipped\": " << total(runs, SeJobStatus::Skipped) << "\n}\n";
}

void se_write_junit(std::ostream& out, const std::vector<SeLibraryRun>& runs) {
    // Document-wide counts, turned into strings for the attributes.
    const auto all = [&](SeJobStatus status) { return std::to_string(total(runs, status)); };
    int tests = 0;
    for (const SeLibraryRun& run : runs) {
        tests += static_cast<int>(run.outcomes.size());
    }
    // errors is always 0: crashes and timeouts arrive as failures.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"sephost validate\" tests=\"" << tests << "\" failures=\""
        << all(SeJobStatus::Failed) << "\" errors=\"0\" skipped=\"" << all(SeJobStatus::Skipped)
        << "\">\n";
    for (const SeLibraryRun& run : runs) {
        out << "  <testsuite name=\"" << xml_text(run.library) << "\" tests=\""
            << run.outcomes.size() << "\" failures=\"" << run.count(SeJobStatus::Failed)
            << "\" errors=\"0\" skipped=\"" << run.count(SeJobStatus::Skipped) << "\">\n"
            << "    <properties>\n"
            << "      <property name=\"factor\" value=\""
            << (run.has_factor ? std::to_string(run.factor) : std::string("none")) << "\"/>\n"
            << "      <property name=\"factor_source\" value=\"" << xml_text(run.factor_source)
            << "\"/>\n"
            << "      <property name=\"version\" value=\"" << xml_text(run.version) << "\"/>\n"
            << "      <property name=\"seed\" value=\"" << run.seed << "\"/>\n"
            << "    </properties>\n";
        // Test cases are grouped by the library's base name, a dot, then the check's family name.
        const std::string library = xml_text(base_name(run.library));
        for (const SeCheckOutcome& o : run.outcomes) {
            out << "    <testcase classname=\"" << library << "." << se_family_name(o.check->family)
                << "\" name=\"" << xml_text(o.check->name) << "\"";
            const std::string message = xml_text(o.result.text);
            // A pass with no message is a self-closing element; a pass with a note carries it in
            // system-out.
            if (o.result.status == SeJobStatus::Passed && message.empty()) {
                out << "/>\n";
            } else if (o.result.status == SeJobStatus::Passed) {
                out << ">\n      <system-out>" << message << "</system-out>\n    </testcase>\n";
            } else if (o.result.status == SeJobStatus::Skipped) {
                out << ">\n      <skipped message=\"" << message << "\"/>\n    </testcase>\n";
            } else {
                // A failure's message appears both as the attribute and as the element body.
                out << ">\n      <failure message=\"" << message << "\">" << message
                    << "</failure>\n    </testcase>\n";
            }
        }
        out << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
}

void se_write_summary(std::ostream& out, const std::vector<SeLibraryRun>& runs) {
    // Each row is formatted into a 512-byte buffer and cut there; a base name over 32 characters
    // widens its row rather than being truncated.
    char line[512];
    std::snprintf(line, sizeof line, "\n%-32s %-7s %-12s %7s %7s %7s\n", "library", "factor",
                  "version", "passed", "failed", "skipped");
    out << line;
    for (const SeLibraryRun& run : runs) {
        std::snprintf(line, sizeof line, "%-32s %-7s %-12s %7d %7d %7d\n",
                      base_name(run.library).c_str(),
                      run.has_factor ? std::to_string(run.factor).c_str() : "-",
                      run.version.c_str(), run.count(SeJobStatus::Passed),
                      run.count(SeJobStatus::Failed), run.count(SeJobStatus::Skipped));
        out << line;
    }
}
