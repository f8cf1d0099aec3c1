// The info text of a configuration: the first ":*" line of its A-kind file.
#pragma once

namespace editor {

// Alt+I: asks a new info text for the selected configuration and rewrites
// its A-kind file with it as the second line (written beside the file and
// renamed into place). Esc leaves the file untouched.
void TypeInfo();
// I: lists the info texts of all configurations.
void ShowInfo();

}  // namespace editor
