#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Which programs' microphone captures mean that somebody is on a call.
struct CallPolicy {
  // Off by the company's policy: the microphone is not looked at at all.
  bool enabled = true;
  // The company's own programs whose captures mean nothing, besides the built-in ones.
  std::vector<std::string> ignored_programs;

  bool operator==(const CallPolicy&) const = default;
};

// Programs that keep the microphone open whether or not anybody speaks: audio filters that sit
// between the microphone and the program of the call, and read the microphone for as long as they
// run. Their capture is not a call; the call program's own capture (from the filter's virtual
// microphone) is.
//   easyeffects, pulseeffects: PipeWire/PulseAudio effects (noise suppression, equaliser) on every
//     input;
//   noisetorch: a noise-suppressing virtual microphone on Linux;
//   pipewire, wireplumber: PipeWire's own processes, which run filter chains (echo cancellation,
//     noise suppression) configured by the distribution or the user;
//   audiodg: Windows' audio device graph, which runs the drivers' and the system's effects;
//   nvidia broadcast, krisp: noise-cancelling virtual microphones on Windows;
//   voicemeeter, voicemeeterpro, voicemeeter8, voicemeeter8x64: VB-Audio's virtual mixers, which
//     read every input they are given.
inline constexpr std::string_view kAlwaysOnAudioFilters[] = {
    "easyeffects", "pulseeffects",   "noisetorch",       "pipewire",
    "wireplumber", "audiodg",        "nvidia broadcast", "krisp",
    "voicemeeter", "voicemeeterpro", "voicemeeter8",     "voicemeeter8x64"};

// A program's name as the lists hold it: the file name without its folder and without ".exe",
// in lower case ("C:\Program Files\Krisp\Krisp.exe" is "krisp").
std::string program_key(std::string_view program);

// Whether a capture by `program` may mean a call: not when it is on the built-in list or the
// company's.
bool counts_as_call(const CallPolicy& policy, std::string_view program);

}  // namespace corvane::platform
