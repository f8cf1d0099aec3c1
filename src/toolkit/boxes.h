// Message and wait boxes, I/O error reports and paged line output.
#pragma once

#include <cstdint>
#include <string>

namespace toolkit {

// Acknowledged box (rows 10 to 15) or fatal box (ends with 255). Without a
// screen the text goes to standard error as one line and the run ends (255).
// The decision to report I/O errors (dosutil::ReportIoError) lives below the
// toolkit; it shows its boxes through the handler that InitToolkit installs.
void ShowError(const std::string& text, bool fatal);
// One line with the page prompt after every page; Esc there ends with 255.
void PagedWriteLn(const std::string& text);
// "waite a moment" in the bottom row; nothing while SuppressWaitBox.
void ShowBusyNotice(bool on);

}  // namespace toolkit
