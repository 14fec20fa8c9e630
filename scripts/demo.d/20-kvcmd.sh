# The whole road of KVCmd against the stand-in recorder and player servers, copied beside a copy
# of KVCmd and regsvr32: templates, saved options, start, query, stop with a movie copy and three
# exports.
echo "== KVCmd against the stand-in servers =="
standin_road=$scratch/standin-road
mkdir -p "$standin_road"
cp "$bin/KVCmd" "$bin/regsvr32" "$repo/build/default/standin/KVAPI.dll" \
   "$repo/build/default/standin/KVPLAYERAPI.dll" "$standin_road/"
export KV_STANDIN_STATE=$scratch/recorder-state KV_STANDIN_LOG=$scratch/server-calls.log
mkdir -p "$KV_STANDIN_STATE" "$XDG_DOCUMENTS_DIR/NW Kavrel Exports" "$scratch/configs"
run "$standin_road/KVCmd"
run "$standin_road/KVCmd" /export-configs "$scratch/configs"
run "$standin_road/KVCmd" /save-config /save-kvr /save-avi /avi-config "$scratch/configs/KVCmd ExportAVI.xml"
echo "\$ cat \"$XDG_CONFIG_HOME/Nortwick/KVCmd Config.xml\""
cat "$XDG_CONFIG_HOME/Nortwick/KVCmd Config.xml"
echo; echo
run "$standin_road/KVCmd" /start /recorder-config "$scratch/configs/KVCmd Recorder.xml"
run "$standin_road/KVCmd" /isrecording
run "$standin_road/KVCmd" /stop /save-wmv /save-swf
run "$standin_road/KVCmd" /isrecording
echo "\$ ls \"$XDG_DOCUMENTS_DIR/NW Kavrel Exports\""
ls "$XDG_DOCUMENTS_DIR/NW Kavrel Exports"
echo
echo "Calls the servers received ($KV_STANDIN_LOG):"
sed 's/^/  /' "$KV_STANDIN_LOG"
echo
