# The real recorder through KVCmd: a few seconds of a virtual screen (Xvfb and the project's test
# pattern, started here when there is no display), the movie's facts, and a contact sheet of
# frames across the movie.
echo "== KVCmd with the real recorder =="
recorder_road=$scratch/recorder-road
mkdir -p "$recorder_road" "$scratch/run" "$XDG_CONFIG_HOME/Nortwick" "$XDG_DOCUMENTS_DIR/NW Kavrel Exports"
chmod 700 "$scratch/run"
cp "$bin/KVCmd" "$bin/regsvr32" "$bin/KVAPI.dll" "$bin/kvrecorder" "$recorder_road/"
export XDG_RUNTIME_DIR=$scratch/run XDG_STATE_HOME=$scratch/state
demo_xvfb=""
demo_pattern=""
stop_demo_screen() {
  [ -n "$demo_pattern" ] && kill "$demo_pattern" 2>/dev/null || true
  if [ -n "$demo_xvfb" ]; then kill "$demo_xvfb" 2>/dev/null || true; unset DISPLAY; demo_xvfb=""; fi
}
trap 'stop_demo_screen; rm -rf "$scratch"' EXIT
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
run "$recorder_road/KVCmd" /start
sleep 2
run "$recorder_road/KVCmd" /isrecording
run "$recorder_road/KVCmd" /pause
sleep 1
run "$recorder_road/KVCmd" /continue
sleep 2
run "$recorder_road/KVCmd" /stop /save-kvr
run "$recorder_road/KVCmd" /exit
movie="$XDG_DOCUMENTS_DIR/NW Kavrel Exports/Movie.kvr"
echo "The movie's facts (ffprobe):"
ffprobe -v error -count_frames -show_entries format=duration:format_tags:stream=codec_name,width,height,nb_read_frames \
  -of default=noprint_wrappers=1 "$movie" | sed 's/^/  /'
sheet_dir=$repo/build/default/demo
mkdir -p "$sheet_dir"
sheet=$sheet_dir/recorder-contact-sheet.png
ffmpeg -v error -y -i "$movie" -vf "fps=2,scale=320:-2,tile=4x2:padding=4:color=white" -frames:v 1 -update 1 "$sheet"
echo "Contact sheet of the movie: $sheet"
echo "Recorder log ($XDG_STATE_HOME/kvrecorder/kvrecorder.log):"
sed 's/^/  /' "$XDG_STATE_HOME/kvrecorder/kvrecorder.log"
echo
stop_demo_screen
