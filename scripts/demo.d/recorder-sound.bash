# Sourced by 10-recorder.sh: the sound of the demo's recording. A sound daemon of the demo's own,
# started in the scratch folder with one silent output ("speakers", a null sink) as its default
# and reached through its socket alone, whether or not the user runs a sound server: the recording
# is the same on every machine, and nothing is heard on the user's speakers. Beeps are played into
# that output while the recorder records its monitor (the computer's own sound).

demo_sound_daemon=""
demo_keeper=""
demo_beeps=""
demo_sound_note=""

# Plays raw 48 kHz mono 16-bit sound from standard input into the silent output, with a short
# buffer (as a real device has), so that what is played is heard within a few milliseconds.
play_raw=(pacat --playback --raw --format=s16le --rate=48000 --channels=1 --latency-msec=20 --device=speakers)

# Starts the daemon and points PULSE_SERVER at it (KVAPI.dll sends it to the recorder with each
# start). Without the daemon, PULSE_SERVER names a socket that does not exist, so the recorder
# records no sound rather than the user's own input; demo_sound_note then says why.
start_demo_sound() {
  local folder=$scratch/sound
  mkdir -p "$folder/run/pulse" "$folder/home"
  chmod 700 "$folder/run" "$folder/run/pulse"
  export PULSE_SERVER=unix:$folder/run/pulse/native
  local tool
  for tool in pulseaudio pacat paplay pactl; do
    if ! command -v "$tool" >/dev/null; then
      demo_sound_note="$tool is not installed (Debian's packages pulseaudio and pulseaudio-utils)"
      return 0
    fi
  done
  cat >"$folder/startup.pa" <<'EOF'
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
set-default-sink speakers
load-module module-native-protocol-unix auth-anonymous=1
EOF
  # Its own runtime folder and home, no session bus and no display: it touches nothing of the
  # user's session. It ends 30 s after its last client should the demo be killed before it can
  # end it.
  (
    export XDG_RUNTIME_DIR=$folder/run PULSE_RUNTIME_PATH=$folder/run/pulse HOME=$folder/home
    export XDG_CONFIG_HOME=$folder/home/.config
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY PULSE_SERVER
    exec pulseaudio -n --daemonize=no --exit-idle-time=30 --use-pid-file=no --disable-shm=yes \
      --log-target="file:$folder/pulse.log" --file="$folder/startup.pa" </dev/null >/dev/null 2>&1
  ) &
  demo_sound_daemon=$!
  for _ in $(seq 100); do
    if pactl info >/dev/null 2>&1; then
      # A null output that nothing plays into sleeps for up to 2 s at a time and then hands its
      # sound on in one late lump, which the recorder would take for a stalled server. Silence
      # keeps it awake from now until the recording is over; the beeps are mixed into it.
      "${play_raw[@]}" </dev/zero &
      demo_keeper=$!
      return 0
    fi
    if ! kill -0 "$demo_sound_daemon" 2>/dev/null; then
      demo_sound_daemon=""
      demo_sound_note="the sound daemon ended at its start: $(tail -n 1 "$folder/pulse.log" 2>/dev/null)"
      return 0
    fi
    sleep 0.1
  done
  stop_demo_sound
  demo_sound_note="the sound daemon did not answer within 10 s"
}

# Plays beeps into the silent output from now on, in the background: 1 s of silence (the recorder
# starts meanwhile), then a beep of 120 ms every half second, at 440, 550, 660 and 770 Hz in turn,
# until stop_demo_beeps. First waits (at most 10 s) for the output to wake up, which it does within
# 2 s of the daemon's start: 50 ms of silence played to their end.
start_demo_beeps() {
  [ -n "$demo_sound_daemon" ] || return 0
  local beeps=$scratch/sound/beeps.wav
  ffmpeg -v error -y -f lavfi \
    -i "aevalsrc='0.5*sin(2*PI*440*(1+mod(floor(2*t),4)/4)*t)*gte(t,1)*lt(mod(t,0.5),0.12)':s=48000:d=12" \
    -c:a pcm_s16le "$beeps"
  head -c 4800 /dev/zero | timeout 10 "${play_raw[@]}" || true
  paplay --device=speakers --latency-msec=20 "$beeps" &
  demo_beeps=$!
}

# Ends the beeps and the silence under them.
stop_demo_beeps() {
  local player
  for player in "$demo_beeps" "$demo_keeper"; do
    [ -n "$player" ] || continue
    kill "$player" 2>/dev/null || true
    wait "$player" 2>/dev/null || true
  done
  demo_beeps="" demo_keeper=""
}

stop_demo_sound() {
  stop_demo_beeps
  if [ -n "$demo_sound_daemon" ]; then
    kill "$demo_sound_daemon" 2>/dev/null || true
    wait "$demo_sound_daemon" 2>/dev/null || true
    demo_sound_daemon=""
  fi
  unset PULSE_SERVER
}
