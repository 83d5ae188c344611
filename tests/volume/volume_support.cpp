/*
 * Implements a recorder that sits in front of another BIOS disc. Each call that is logged goes
 * into the list first; sector and format calls then run the before hook, ask the fault function
 * for a status, and reach the inner disc only if that status is negative. A call answered with a
 * fault is therefore still counted. record_bios must have set the inner disc before any call is
 * passed on.
 */
#include "volume_support.h"

#include "platform/dos.h"
#include "volume/sector_io.h"

namespace voltest {

BiosCall RecordingDisc::note(char op, int drive, int head, int cylinder, int sector_id) {
  BiosCall call{op, drive, head, cylinder, sector_id,
                kvr::get_vector(kvr::VECTOR_DISKETTE_PARAMETERS) == static_cast<const void*>(kvr::diskette_parameters), {}};
  return call;
}

void RecordingDisc::reset(int drive) {
  calls.push_back(note('x', drive, 0, 0, 0));
  inner->reset(drive);
}

int RecordingDisc::read_sector(int drive, int head, int cylinder, int sector_id, std::uint8_t* buffer) {
  BiosCall call = note('r', drive, head, cylinder, sector_id);
  calls.push_back(call);
  if (before) before(call);
  int status = fault ? fault(call) : -1;
  return status >= 0 ? status : inner->read_sector(drive, head, cylinder, sector_id, buffer);
}

int RecordingDisc::write_sector(int drive, int head, int cylinder, int sector_id, const std::uint8_t* buffer) {
  BiosCall call = note('w', drive, head, cylinder, sector_id);
  calls.push_back(call);
  if (before) before(call);
  int status = fault ? fault(call) : -1;
  return status >= 0 ? status : inner->write_sector(drive, head, cylinder, sector_id, buffer);
}

int RecordingDisc::format_track(int drive, int head, int cylinder, int sector_count, const std::uint8_t* fields) {
  // The ID of the first address field stands for the whole track; with no sectors there is no
  // field to read, so 0 is noted.
  BiosCall call = note('f', drive, head, cylinder, sector_count > 0 ? fields[2] : 0);
  call.fields.assign(fields, fields + 4 * sector_count);
  calls.push_back(call);
  if (before) before(call);
  int status = fault ? fault(call) : -1;
  return status >= 0 ? status : inner->format_track(drive, head, cylinder, sector_count, fields);
}

int RecordingDisc::count(char op) const {
  int n = 0;
  for (const BiosCall& c : calls) n += c.op == op;
  return n;
}

std::vector<BiosCall> RecordingDisc::of(char op) const {
  std::vector<BiosCall> out;
  for (const BiosCall& c : calls) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

void VolumeTest::record_bios() {
  // Removing the installed disc first makes bios_disc() return the host's. Without this a second
  // call would make the recorder its own inner disc, and every call would recurse without end.
  kvr::set_bios_disc(nullptr);
  bios.inner = &kvr::bios_disc();
  kvr::set_bios_disc(&bios);
}

}  // namespace voltest
