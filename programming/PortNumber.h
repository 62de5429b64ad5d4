#pragma once

// The port entries the user chooses from, "Com1".."Com16".

namespace zivive {

// The chooser offers Com1 to Com16.
inline constexpr int PortCount = 16;

} // namespace zivive
