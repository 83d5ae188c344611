// The BIOS disc services as the VTD volume and the layers above use them:
// those of the disc images (images/bios_disc.h), with what the images report
// shown to the user (volume/disc_reports.cpp).
#pragma once

#include "images/bios_disc.h"

namespace kvr {

// True once the reports of the disc images reach the user. Named here so that
// every program that uses the disc services through this header has them.
extern const bool disc_reports_shown;
[[maybe_unused]] inline const bool disc_reports_linked = disc_reports_shown;

// Says that the disc in drive holds the operation's changes but that they
// could not be made durable (a flush gave BIOS_NOT_DURABLE).
void show_disc_not_durable(int drive);
// An operation's own flush point (flush_disc_images) for the disc it changed
// in drive: the flush's status, a change not made durable said already.
int flush_changed_disc(int drive);

}  // namespace kvr
