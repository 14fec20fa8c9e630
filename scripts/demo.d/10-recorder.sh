# The real recorder and the real player through KVCmd: a few seconds of a virtual screen (Xvfb and
# the project's test pattern, started here when there is no display) and of beeps played into a
# private sound daemon (recorder-sound.bash), saved and exported to AVI, WMV and SWF at the stop;
# the picture and sound facts of the movie and of each export, with the beeps' times against the
# movie's, a contact sheet of frames across the movie and a picture of its sound level.
# shellcheck source=scripts/demo.d/recorder-sound.bash
source "$repo/scripts/demo.d/recorder-sound.bash"
# shellcheck source=scripts/demo.d/recorder-facts.bash
source "$repo/scripts/demo.d/recorder-facts.bash"
echo "== KVCmd with the real recorder and the real player =="
recorder_road=$scratch/recorder-road
mkdir -p "$recorder_road" "$scratch/run" "$XDG_CONFIG_HOME/Nortwick" "$XDG_DOCUMENTS_DIR/NW Kavrel Exports"
chmod 700 "$scratch/run"
cp "$bin/KVCmd" "$bin/regsvr32" "$bin/KVAPI.dll" "$bin/kvrecorder" "$bin/KVPLAYERAPI.dll" "$recorder_road/"
export XDG_RUNTIME_DIR=$scratch/run XDG_STATE_HOME=$scratch/state
demo_xvfb=""
demo_pattern=""
stop_demo_screen() {
  [ -n "$demo_pattern" ] && kill "$demo_pattern" 2>/dev/null || true
  if [ -n "$demo_xvfb" ]; then kill "$demo_xvfb" 2>/dev/null || true; unset DISPLAY; demo_xvfb=""; fi
}
# On the way out, also when interrupted: the recorder ends (a recording in progress is finished
# first), then the sound and the screen.
demo_recorder=""
stop_demo_recorder() {
  if [ -n "$demo_recorder" ]; then "$recorder_road/KVCmd" /exit >/dev/null 2>&1 || true; demo_recorder=""; fi
}
trap 'stop_demo_recorder; stop_demo_sound; stop_demo_screen; rm -rf "$scratch"' EXIT
# Started first: its output takes up to 2 s to wake, which the screen's start overlaps.
start_demo_sound
if [ -z "${DISPLAY:-}" ]; then
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -noreset -nolisten tcp -screen 0 1280x720x24 >/dev/null 2>&1 &
  demo_xvfb=$!
  read -r -t 10 display_number <&"$display_fd"
  exec {display_fd}>&-
  export DISPLAY=:$display_number
  "$bin/kv_test_pattern" >/dev/null &
  demo_pattern=$!
  sleep 0.5
  echo "(a virtual screen $DISPLAY with the test pattern)"
fi
if [ -z "$demo_sound_note" ]; then
  echo "(a sound daemon of the demo's own, with a silent output, at $PULSE_SERVER: it is recorded" \
       "whether or not you run a sound server, and nothing reaches your speakers)"
else
  echo "(no sound: $demo_sound_note. The recorder is sent PULSE_SERVER=$PULSE_SERVER, where no" \
       "server listens, so the movie has no sound rather than that of your own input)"
fi
# The recorder's configuration template, written beside KVCmd's own settings so that the settings
# command reaches it, with the computer's own sound (the monitor of the default output) chosen as
# the sound to record.
run "$recorder_road/KVCmd" /export-configs "$XDG_CONFIG_HOME/Nortwick"
run "$bin/xmlsettings" "KVCmd Recorder" set SoundDeviceIsPCSounds true
recorder_config=$XDG_CONFIG_HOME/Nortwick/KVCmd\ Recorder.xml
start_demo_beeps
demo_recorder=started
run "$recorder_road/KVCmd" /start /recorder-config "$recorder_config"
sleep 2
run "$recorder_road/KVCmd" /isrecording
run "$recorder_road/KVCmd" /pause
sleep 1
run "$recorder_road/KVCmd" /continue
sleep 2
run "$recorder_road/KVCmd" /stop /save-kvr /save-avi /save-wmv /save-swf
stop_demo_beeps
run "$recorder_road/KVCmd" /exit
demo_recorder=""
exports=$XDG_DOCUMENTS_DIR/NW\ Kavrel\ Exports
movie=$exports/Movie.kvr
echo "The movie's facts (ffprobe):"
ffprobe -v error -show_entries format=duration:format_tags -of default=noprint_wrappers=1 "$movie" | sed 's/^/  /'
ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=codec_name,width,height,nb_read_frames \
  -of csv=p=0 "$movie" | awk -F, '{printf "  picture: %s %sx%s, %s frames\n", $1, $2, $3, $4}'
echo "  $(sound_facts "$movie")"
movie_onsets=$(sound_onsets "$movie" | tr '\n' ' ' || true)
demo_pictures=$repo/build/default/demo
mkdir -p "$demo_pictures"
sheet=$demo_pictures/recorder-contact-sheet.png
ffmpeg -v error -y -i "$movie" -map 0:v:0 -vf "fps=2,scale=320:-2,tile=4x2:padding=4:color=white" -frames:v 1 -update 1 "$sheet"
echo "Contact sheet of the movie: $sheet"
level=$demo_pictures/recorder-sound-level.png
rm -f "$level"
if [ -n "$(ffprobe -v error -select_streams a:0 -show_entries stream=index -of csv=p=0 "$movie")" ]; then
  sound_level_picture "$movie" "$level"
  echo "The movie's sound level over time: $level (a grey line each second)"
fi
if [ -n "$movie_onsets" ]; then
  echo "The exports' facts (ffprobe; the beeps are timed from each file's first picture):"
else
  echo "The exports' facts (ffprobe):"
fi
for export_file in "$exports/Movie.avi" "$exports/Movie.wmv" "$exports/Movie.swf"; do
  export_facts "$export_file" "$movie_onsets"
done
if [ -n "$movie_onsets" ]; then
  echo "  (MP3 sound starts about 25 ms late: its encoder's start-up delay, which AVI and SWF cannot state)"
fi
echo "Recorder log ($XDG_STATE_HOME/kvrecorder/kvrecorder.log):"
sed 's/^/  /' "$XDG_STATE_HOME/kvrecorder/kvrecorder.log"
echo
stop_demo_sound
stop_demo_screen
