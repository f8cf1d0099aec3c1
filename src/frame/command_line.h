// The command line: the pre-pass for F, then two passes over the same
// parameter string. Pass 1 applies the options and finds every wrong
// parameter before pass 2 carries out any action, so a line with an error
// performs none of its actions.
#pragma once

#include <cstdint>
#include <string>

namespace frame {

// The upper-cased parameter string and its count, built once per run (the
// ".C." version line ends the run here).
struct CommandLine {
  std::string parameters;
  int count = 0;
};
CommandLine ReadCommandLine();

// Whether a parameter begins with F (the redirection check is then off).
bool HasRedirectCheckOff(const CommandLine& line);

// The two passes over the parameters: the first takes the options and
// stops at *; the second takes them again and carries out the actions
// (B, N, K, W, the setup script after *).
enum class Pass : uint8_t { kOptions = 1, kActions = 2 };
// One pass over the parameters; errors end the run (1, 5, 8), ?, ?S and H
// end it with 255 after the help text, K and W restart the machine.
void CommandLinePass(const CommandLine& line, Pass pass);

// The value of A=: doubled backslashes collapsed, a trailing one removed.
std::string DirectoryParameter(const std::string& value);

// The value of T= and R=: the low byte of the number, 0 for a wrong one.
uint8_t ParameterByte(const std::string& value);

}  // namespace frame
