#!/usr/bin/env bash
# Installs every package the project needs to build, test and run, from Debian's archive.
# Idempotent: silent and quick when everything is already present.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ ccache pkg-config python3 mold
  # the sanitizer and fuzz build: clang 16, its sanitizer and libFuzzer runtimes, and
  # llvm-symbolizer for readable reports
  clang-16 libclang-rt-16-dev llvm-16
  # libraries
  libglfw3-dev libfreetype-dev librtaudio-dev libasound2-dev librtmidi-dev libstb-dev libsndfile1-dev
  libfluidsynth-dev nlohmann-json3-dev libfmt-dev python3-glad libgl-dev
  # vector math of libm accuracy
  libsleef-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fonts embedded into the program
  fonts-inter
  # dialogs, headless display and audio for tests and headless runs
  zenity xvfb x11-utils xdotool imagemagick libgl1-mesa-dri jackd2 libjack-jackd2-dev
  # the stacks of a program that crashed in an end-to-end test
  gdb
  # the desktop entry's check in the install test
  desktop-file-utils
  # a real WAV file used as a test fixture
  alsa-utils
  # a real General MIDI SoundFont for the SoundFont Player's check with a full bank
  timgm6mb-soundfont
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time priority; answer it ahead of time.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections 2>/dev/null || true
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
