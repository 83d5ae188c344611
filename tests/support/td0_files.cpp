/*
 * Builds Teledisk images in memory for tests. td0_file lays out the optional comment block, then
 * the tracks with their sectors, then an end record; for an advanced image Packer compresses that
 * body while the header stays plain. Sector data takes one of three codings, the run coding coming
 * from runs_of. td0_check supplies the check values, and the plans can ask for some of them to be
 * wrong by one bit. td0_tracks_of_raw cuts a flat disc image into plans that td0_file accepts.
 */
#include "support/td0_files.h"

#include <cstring>
#include <stdexcept>

namespace kvrtest {

namespace {

void put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// Literal runs and repeated fragments of two or four bytes.
Bytes runs_of(const Bytes& d) {
  // An entry is either 0, n and n literal bytes, or k, r and a fragment of 2 * k bytes that stands
  // r times. 256 equal bytes become 01 80 and the byte twice.
  Bytes out;
  std::size_t i = 0;
  Bytes literal;
  auto flush_literal = [&] {
    // The count is a single byte, so 256 pending bytes go out as entries of 255 and 1.
    for (std::size_t p = 0; p < literal.size(); p += 255) {
      std::size_t n = std::min<std::size_t>(255, literal.size() - p);
      out.push_back(0);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), literal.begin() + static_cast<long>(p), literal.begin() + static_cast<long>(p + n));
    }
    literal.clear();
  };
  while (i < d.size()) {
    bool done = false;
    for (std::size_t k : {1u, 2u}) {
      std::size_t frag = 2 * k;
      if (i + frag > d.size()) continue;
      std::size_t r = 1;
      while (r < 255 && i + (r + 1) * frag <= d.size() &&
             std::memcmp(&d[i], &d[i + r * frag], frag) == 0)
        ++r;
      // A run entry costs two bytes plus its fragment. Three two-byte fragments shrink from 6
      // bytes to 4 and two four-byte ones from 8 to 6, but two two-byte ones would gain nothing.
      if (r >= (k == 1 ? 3u : 2u)) {
        // The pending literals come earlier in the data, so they must go out before the run.
        flush_literal();
        out.push_back(static_cast<std::uint8_t>(k));
        out.push_back(static_cast<std::uint8_t>(r));
        out.insert(out.end(), d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + frag));
        i += r * frag;
        done = true;
        break;
      }
    }
    if (!done) literal.push_back(d[i++]);
  }
  flush_literal();
  return out;
}

// The packer of the advanced compression: greedy LZSS matches found through
// a table of recent places, coded with the adaptive tree both ends keep.
class Packer {
 public:
  // N_CHAR is 314: codes 0 to 255 are plain bytes, 256 to 313 are match lengths 3 to 60. The tree
  // then has T = 627 nodes, with the root at R = 626.
  static constexpr int N = 4096, F = 60, THRESHOLD = 2, N_CHAR = 256 - THRESHOLD + F, T = 2 * N_CHAR - 1, R = T - 1;

  Packer() {
    for (int i = 0; i < N_CHAR; ++i) {
      freq[i] = 1;
      // A son of T or more marks a leaf, and prnt[i + T] leads back from code i to its leaf.
      son[i] = i + T;
      prnt[i + T] = i;
    }
    int i = 0;
    for (int j = N_CHAR; j <= R; ++j, i += 2) {
      freq[j] = freq[i] + freq[i + 1];
      son[j] = i;
      prnt[i] = prnt[i + 1] = j;
    }
    // This sentinel stops the scan in update at the end of the array; the zero parent of the root
    // ends its climb.
    freq[T] = 0xFFFF;
    prnt[R] = 0;
    int code = 0, len = 3, value = 0;
    const int lengths[] = {3, 4, 5, 6, 7, 8}, counts[] = {1, 3, 8, 12, 24, 16};
    for (int row = 0; row < 6; ++row) {
      for (int c = 0; c < counts[row]; ++c, ++value) {
        // Codes count upwards, shifted left whenever the length grows: 000, then 0010, 0011, 0100,
        // then 01010.
        code <<= lengths[row] - len;
        len = lengths[row];
        pos_code[value] = code;
        pos_len[value] = len;
        ++code;
      }
    }
  }

  // Good for one call per Packer, since the tree, the pending bits and the output carry over.
  Bytes pack(const Bytes& in, int* symbols) {
    std::vector<std::vector<std::size_t>> recent(1 << 16);
    std::size_t i = 0;
    int count = 0;
    while (i < in.size()) {
      std::size_t best = 0, from = 0;
      if (i + 3 <= in.size()) {
        unsigned key = (in[i] << 8 ^ in[i + 1] << 4 ^ in[i + 2]) & 0xFFFF;
        for (std::size_t place : recent[key]) {
          // A distance of at most 4096 makes p at most 4095, so p >> 6 stays within the 64
          // position codes.
          if (i - place > static_cast<std::size_t>(N)) continue;
          std::size_t n = 0;
          while (n < static_cast<std::size_t>(F) && i + n < in.size() && in[place + n] == in[i + n]) ++n;
          if (n > best) best = n, from = place;
        }
        auto& list = recent[key];
        // Only places where a step begins are remembered, not those inside a match, and at most
        // eight for each key.
        list.push_back(i);
        if (list.size() > 8) list.erase(list.begin());
      }
      if (best > static_cast<std::size_t>(THRESHOLD)) {
        code(static_cast<int>(256 + best - THRESHOLD - 1));
        unsigned p = static_cast<unsigned>(i - from - 1);
        bits(pos_code[p >> 6], pos_len[p >> 6]);
        bits(p & 0x3F, 6);
        i += best;
      } else {
        code(in[i]);
        ++i;
      }
      ++count;
    }
    // The last bits are moved to the top of their byte and the rest is filled with zeros.
    if (used > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
    if (symbols != nullptr) *symbols = count;
    return out;
  }

 private:
  void bits(unsigned v, int n) {
    for (int k = n - 1; k >= 0; --k) {
      acc = (acc << 1) | ((v >> k) & 1);
      if (++used == 8) {
        out.push_back(static_cast<std::uint8_t>(acc));
        acc = 0;
        used = 0;
      }
    }
  }

  void code(int c) {
    std::vector<int> path;
    // The climb runs from leaf to root, but a reader descends from the root, so the bits go out
    // reversed. Siblings sit side by side with the left one at an even index, so k & 1 tells which
    // was taken.
    for (int k = prnt[c + T]; k != R; k = prnt[k]) path.push_back(k & 1);
    for (auto it = path.rbegin(); it != path.rend(); ++it) bits(static_cast<unsigned>(*it), 1);
    // The tree changes only after the code is out, because a reader can make the same change only
    // once it knows the code.
    update(c);
  }

  // Halves the leaf counts, rounding up so that none becomes 0, packs the leaves at the front and
  // builds the inner nodes again in order of count.
  void reconstruct() {
    int j = 0;
    for (int i = 0; i < T; ++i) {
      if (son[i] >= T) {
        freq[j] = (freq[i] + 1) / 2;
        son[j] = son[i];
        ++j;
      }
    }
    for (int i = 0, k; j < T; i += 2, ++j) {
      unsigned f = freq[i] + freq[i + 1];
      // The sum f is never below freq[i + 1], so the scan stops there at the latest.
      for (k = j - 1; f < freq[k]; --k) {
      }
      ++k;
      for (int m = j; m > k; --m) {
        freq[m] = freq[m - 1];
        son[m] = son[m - 1];
      }
      freq[k] = f;
      son[k] = i;
    }
    for (int i = 0; i < T; ++i) {
      int k = son[i];
      prnt[k] = i;
      if (k < T) prnt[k + 1] = i;
    }
  }

  void update(int c) {
    // The root starts at 314 and gains 1 with each code, so the first rebuild comes before the
    // 32455th code is counted.
    if (freq[R] == 0x8000) reconstruct();
    c = prnt[c + T];
    do {
      unsigned k = ++freq[c];
      int l = c + 1;
      // Counts must stay in ascending order, so the node trades places with the last one whose
      // count is smaller. For the very first code, if it is 0, leaf 0 rises to 2 and swaps with
      // node 313, as node 314 already holds 2.
      if (k > freq[l]) {
        while (k > freq[l + 1]) ++l;
        freq[c] = freq[l];
        freq[l] = k;
        int i = son[c];
        prnt[i] = l;
        if (i < T) prnt[i + 1] = l;
        int j = son[l];
        son[l] = i;
        prnt[j] = c;
        if (j < T) prnt[j + 1] = c;
        son[c] = j;
        c = l;
      }
      c = prnt[c];
    } while (c != 0);
  }

  unsigned freq[T + 1];
  int prnt[T + N_CHAR], son[T];
  int pos_code[64], pos_len[64];
  Bytes out;
  unsigned acc = 0;
  int used = 0;
};

}  // namespace

std::uint16_t td0_check(const Bytes& bytes, std::uint16_t crc) {
  for (std::uint8_t b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? ((crc << 1) ^ 0xA097) : (crc << 1));
    }
  }
  return crc;
}

Bytes td0_file(const std::vector<Td0TrackPlan>& tracks, const Td0Options& options) {
  Bytes body;
  if (!options.comment.empty()) {
    Bytes text;
    for (char c : options.comment) text.push_back(c == '\n' ? 0 : static_cast<std::uint8_t>(c));
    text.push_back(0);
    Bytes head = {0, 0};
    // The length includes the closing zero: "a\nb" is stored as 4 bytes. The check value covers
    // everything after itself, text included.
    put16(head, static_cast<unsigned>(text.size()));
    for (std::uint8_t v : {115, 9, 7, 12, 19, 35}) head.push_back(v);
    Bytes covered(head.begin() + 2, head.end());
    covered.insert(covered.end(), text.begin(), text.end());
    std::uint16_t crc = td0_check(covered);
    head[0] = static_cast<std::uint8_t>(crc & 0xFF);
    head[1] = static_cast<std::uint8_t>(crc >> 8);
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), text.begin(), text.end());
  }
  for (const Td0TrackPlan& t : tracks) {
    Bytes head = {static_cast<std::uint8_t>(t.sectors.size()), t.cylinder, t.head};
    head.push_back(static_cast<std::uint8_t>((td0_check(head) & 0xFF) ^ (t.bad_crc ? 1 : 0)));
    body.insert(body.end(), head.begin(), head.end());
    for (const Td0SectorPlan& s : t.sectors) {
      // Taken over the sector's plain data, not over the coded block.
      std::uint8_t crc = static_cast<std::uint8_t>((td0_check(s.data) & 0xFF) ^ (s.bad_crc ? 1 : 0));
      body.insert(body.end(), {s.cylinder, s.head, s.id, s.size_code, s.flags, crc});
      if (s.flags & 0x30) continue;
      if (s.data.size() != (128u << s.size_code)) throw std::logic_error("sector data of the wrong size");
      Bytes block;
      switch (s.coding) {
        case Td0Coding::raw:
          block.push_back(0);
          block.insert(block.end(), s.data.begin(), s.data.end());
          break;
        case Td0Coding::pattern: {
          // Two entries, to show that a block may hold more than one.
          block.push_back(1);
          unsigned pairs = static_cast<unsigned>(s.data.size() / 2);
          for (unsigned part : {pairs / 2, pairs - pairs / 2}) {
            put16(block, part);
            block.push_back(s.data[0]);
            block.push_back(s.data[1]);
          }
          break;
        }
        case Td0Coding::runs: {
          block.push_back(2);
          Bytes runs = runs_of(s.data);
          block.insert(block.end(), runs.begin(), runs.end());
          break;
        }
      }
      // The length counts the coding byte too, so a raw sector of 256 bytes gives 257.
      put16(body, static_cast<unsigned>(block.size()));
      body.insert(body.end(), block.begin(), block.end());
    }
  }
  // 255 stands where a track's sector count would be and ends the list.
  body.insert(body.end(), {0xFF, 0x4D, 0x01, 0xD7});

  Bytes out = {static_cast<std::uint8_t>(options.advanced ? 't' : 'T'), static_cast<std::uint8_t>(options.advanced ? 'd' : 'D'),
               0, 0x59, 0x15, options.rate, 4,
               static_cast<std::uint8_t>(options.comment.empty() ? 0 : 0x80), 0, 2};
  // Covers the ten header bytes written so far.
  std::uint16_t crc = static_cast<std::uint16_t>(td0_check(out) ^ (options.bad_header_crc ? 1 : 0));
  put16(out, crc);
  if (options.advanced) body = Packer().pack(body, options.symbols);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// raw must hold whole tracks of 16 sectors of 256 bytes. With two heads, track 5 becomes cylinder
// 2, head 1.
std::vector<Td0TrackPlan> td0_tracks_of_raw(int kind, const Bytes& raw) {
  const int first = kind == 3 ? 1 : 0;
  const int heads = kind == 2 ? 1 : 2;
  std::vector<Td0TrackPlan> tracks;
  int turn = 0;
  for (std::size_t track = 0; track * 4096 < raw.size(); ++track) {
    Td0TrackPlan t;
    t.cylinder = static_cast<std::uint8_t>(track / static_cast<std::size_t>(heads));
    t.head = static_cast<std::uint8_t>(track % static_cast<std::size_t>(heads));
    for (int i = 0; i < 16; ++i) {
      Td0SectorPlan s;
      s.cylinder = t.cylinder;
      s.head = t.head;
      s.id = static_cast<std::uint8_t>(first + i);
      auto from = raw.begin() + static_cast<long>(track * 4096 + static_cast<std::size_t>(i) * 256);
      s.data.assign(from, from + 256);
      bool pairs = true;
      for (std::size_t k = 2; k < 256 && pairs; ++k) pairs = s.data[k] == s.data[k % 2];
      // turn moves on only for sectors that are not a repeated pair, so runs and raw alternate
      // among those.
      s.coding = pairs ? Td0Coding::pattern : (turn++ % 2 == 0 ? Td0Coding::runs : Td0Coding::raw);
      t.sectors.push_back(std::move(s));
    }
    tracks.push_back(std::move(t));
  }
  return tracks;
}

}  // namespace kvrtest
