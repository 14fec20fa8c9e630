# The real recorder and the real player through KVCmd: a few seconds of a virtual screen (Xvfb and
# the project's test pattern, started here when there is no display), saved and exported to AVI,
# WMV and SWF at the stop; the movie's facts, a contact sheet of frames across the movie, and the
# facts of each export.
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
run "$recorder_road/KVCmd" /stop /save-kvr /save-avi /save-wmv /save-swf
run "$recorder_road/KVCmd" /exit
exports=$XDG_DOCUMENTS_DIR/NW\ Kavrel\ Exports
movie=$exports/Movie.kvr
echo "The movie's facts (ffprobe):"
ffprobe -v error -count_frames -show_entries format=duration:format_tags:stream=codec_name,width,height,nb_read_frames \
  -of default=noprint_wrappers=1 "$movie" | sed 's/^/  /'
sheet_dir=$repo/build/default/demo
mkdir -p "$sheet_dir"
sheet=$sheet_dir/recorder-contact-sheet.png
ffmpeg -v error -y -i "$movie" -vf "fps=2,scale=320:-2,tile=4x2:padding=4:color=white" -frames:v 1 -update 1 "$sheet"
echo "Contact sheet of the movie: $sheet"
# One line of facts for an exported file; the SWF is written compressed ('CWS', version, length,
# then zlib data), which ffprobe misreads, so it is probed from an inflated ('FWS') copy.
inflate_swf() {
  python3 -c 'import sys, zlib
data = open(sys.argv[1], "rb").read()
if data[:3] == b"CWS": data = b"FWS" + data[3:8] + zlib.decompress(data[8:])
open(sys.argv[2], "wb").write(data)' "$1" "$2"
}
export_facts() {
  local file=$1 probed=$1 note=""
  if [ ! -f "$file" ]; then echo "  $(basename "$file"): missing"; return; fi
  if [[ $file == *.swf ]] && [ "$(head -c 3 "$file")" = CWS ]; then
    probed=$scratch/inflated.swf
    if ! command -v python3 >/dev/null || ! inflate_swf "$file" "$probed"; then
      echo "  $(basename "$file"): compressed SWF, $(stat -c %s "$file") bytes (not probed: inflating it needs python3)"
      return
    fi
    note=" (compressed; probed inflated)"
  fi
  local format codec width height rate frames duration
  { IFS= read -r format; IFS= read -r codec; IFS= read -r width; IFS= read -r height
    IFS= read -r rate; IFS= read -r frames; IFS= read -r duration; } < <(
    ffprobe -v error -select_streams v:0 -count_frames \
      -show_entries format=format_name,duration:stream=codec_name,width,height,r_frame_rate,nb_read_frames \
      -of default=noprint_wrappers=1 "$probed" |
      awk -F= '{v[$1]=$2} END {print v["format_name"]; print v["codec_name"]; print v["width"];
                               print v["height"]; print v["r_frame_rate"]; print v["nb_read_frames"];
                               print v["duration"]}')
  # An SWF tells no duration: its frames at its frame rate.
  if [ -z "$duration" ] || [ "$duration" = N/A ]; then
    duration=$(awk -v f="$frames" -v r="$rate" 'BEGIN {split(r, q, "/"); printf "%.3f", f * q[2] / q[1]}')
  fi
  printf '  %s: %s, %s %sx%s, %s bytes, %s frames, %.2f s%s\n' "$(basename "$file")" "$format" "$codec" \
    "$width" "$height" "$(stat -c %s "$file")" "$frames" "$duration" "$note"
}
echo "The exports' facts (ffprobe):"
for export_file in "$exports/Movie.avi" "$exports/Movie.wmv" "$exports/Movie.swf"; do
  export_facts "$export_file"
done
echo "Recorder log ($XDG_STATE_HOME/kvrecorder/kvrecorder.log):"
sed 's/^/  /' "$XDG_STATE_HOME/kvrecorder/kvrecorder.log"
echo
stop_demo_screen
