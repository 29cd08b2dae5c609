// What a command tells the user besides its result, on the error stream: errors and warnings
// as one line each, "sephost COMMAND: ..." and "sephost COMMAND: warning: ...". Under --strict
// a warning fails the command (status kExitFailed), so scripts need not read the text.
#pragma once

#include <iosfwd>
#include <string>

class SeReport {
public:
    SeReport(const char* command, std::ostream& err) : m_command(command), m_err(err) {}

    void set_strict(bool strict) { m_strict = strict; }
    bool strict() const { return m_strict; }

    void error(const std::string& text);
    void warn(const std::string& text);
    int warnings() const { return m_warnings; }
    // True under --strict once a warning was given.
    bool warnings_fail() const { return m_strict && m_warnings > 0; }

private:
    const char* m_command;
    std::ostream& m_err;
    bool m_strict = false;
    int m_warnings = 0;
};
