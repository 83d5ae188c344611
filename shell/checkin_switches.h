// The switches of a check in (CHECKIN, PUT) from argument next on: the type
// (/A /B /C /D [size] /DATA /P /S load exec /T /TEXT /U), /N<name> and /R,
// into the check-in presets. A switch that is none of them ends the program
// with "Invalid parameter value!".
#pragma once

namespace kvr {

void read_checkin_switches(int next);

}  // namespace kvr
