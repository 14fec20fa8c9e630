# Sourced by 10-recorder.sh: what ffprobe and ffmpeg tell of the movie and its exports, the
# picture and the sound, and the sound's level over time as a picture.

# The SWF is written compressed ('CWS', version, length, then zlib data), which ffprobe misreads,
# so it is probed from an inflated ('FWS') copy.
inflate_swf() {
  python3 -c 'import sys, zlib
data = open(sys.argv[1], "rb").read()
if data[:3] == b"CWS": data = b"FWS" + data[3:8] + zlib.decompress(data[8:])
open(sys.argv[2], "wb").write(data)' "$1" "$2"
}

# Where the first sound track of $1 starts and ends (s), from its packets: Matroska states no
# duration for a track.
sound_span() {
  ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
    awk -F, 'NR == 1 {start = $1} {end = $1 + $2} END {if (NR) printf "%.6f %.6f\n", start, end}'
}

# The times (s) at which sound starts after at least 0.1 s of silence in the first sound track of
# $1, counted from the file's first picture (a WMV's lies a little after its time zero): the
# beeps' onsets, one a line. The detector also ends a silence at the end of the track, which is no
# beep.
sound_onsets() {
  local end picture
  read -r _ end < <(sound_span "$1")
  picture=$(ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 "$1")
  ffmpeg -nostats -hide_banner -copyts -i "$1" -map 0:a:0 -af silencedetect=noise=0.05:d=0.1 -f null - 2>&1 |
    sed -n 's/.*silence_end: \([0-9.]*\).*/\1/p' |
    awk -v end="$end" -v picture="${picture:-0}" '$1 < end - 0.01 {printf "%.6f\n", $1 - picture}'
}

# One line on the first sound track of $1: codec, rate, channels, where it starts and how long it
# lasts, and the beeps' onsets; with the movie's onsets in $2, how far the beeps lie from the
# movie's instead. "sound: none" for a file without sound.
sound_facts() {
  local probed=$1 movie_onsets=${2:-} codec rate channels span onsets
  IFS=, read -r codec rate channels < <(ffprobe -v error -select_streams a:0 \
    -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$probed")
  if [ -z "$codec" ]; then echo "sound: none"; return; fi
  span=$(sound_span "$probed" | awk '{printf "%.2f s from %.2f s", $2 - $1, $1}')
  onsets=$(sound_onsets "$probed")
  printf 'sound: %s, %s Hz, %s channels, %s; ' "$codec" "$rate" "$channels" "$span"
  if [ -z "$onsets" ]; then echo "no beep heard"; return; fi
  if [ -z "$movie_onsets" ]; then
    echo "beeps at $(awk '{printf "%.3f ", $1}' <<<"$onsets")s"
    return
  fi
  # Pairs the beeps in order: the mean difference from the movie's, and how far the pairs stray
  # from that mean.
  awk -v here="$onsets" -v movie="$movie_onsets" 'BEGIN {
    n = split(here, h); m = split(movie, v)
    if (n != m) { printf "%d beeps, %d in the movie\n", n, m; exit }
    for (i = 1; i <= n; ++i) sum += h[i] - v[i]
    mean = sum / n
    for (i = 1; i <= n; ++i) { d = h[i] - v[i] - mean; if (d < 0) d = -d; if (d > spread) spread = d }
    printf "%d beeps, each %+.0f ms from the movie'"'"'s (within %.0f ms)\n", n, mean * 1000, spread * 1000
  }'
}

# One picture line and one sound line for an export; the movie's beep onsets in $2.
export_facts() {
  local file=$1 movie_onsets=$2 probed=$1 note=""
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
  echo "    $(sound_facts "$probed" "$movie_onsets")"
}

# The level of the first sound track of $1 over time, written to $2: 200 pixels a second from the
# movie's time zero (sound that starts later is padded with silence), a grey line each second.
sound_level_picture() {
  local movie=$1 picture=$2 duration width
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie")
  width=$(awk -v d="$duration" 'BEGIN {printf "%d", d * 200 + 0.5}')
  ffmpeg -v error -y -i "$movie" -filter_complex "
    [0:a:0]aresample=async=1:first_pts=0,aformat=channel_layouts=mono,
           showwavespic=s=${width}x100:colors=0x1f5fbf:filter=peak[wave];
    color=white:s=${width}x100[paper];
    [paper][wave]overlay=shortest=1,drawgrid=w=200:h=100:t=1:color=0xa0a0a0" \
    -frames:v 1 -update 1 "$picture"
}
