/*
 * Writes errors and warnings as single error-stream lines; warn also counts each warning for
 * warnings_fail.
 */
#include "report.h"

#include <ostream>

void SeReport::error(const std::string& text) {
    m_err << "sephost " << m_command << ": " << text << "\n";
}

void SeReport::warn(const std::string& text) {
    ++m_warnings;
    m_err << "sephost " << m_command << ": warning: " << text
          << (m_strict ? " (an error under --strict)" : "") << "\n";
}
