# The whole road of KVCmd against the stand-in recorder and player servers that the build puts
# beside it: templates, saved options, start, query, stop with a movie copy and three exports.
echo "== KVCmd =="
export KV_STANDIN_STATE=$scratch/recorder-state KV_STANDIN_LOG=$scratch/server-calls.log
mkdir -p "$KV_STANDIN_STATE" "$XDG_DOCUMENTS_DIR/NW Kavrel Exports" "$scratch/configs"
run "$bin/KVCmd"
run "$bin/KVCmd" /export-configs "$scratch/configs"
run "$bin/KVCmd" /save-config /save-kvr /save-avi /avi-config "$scratch/configs/KVCmd ExportAVI.xml"
echo "\$ cat \"$XDG_CONFIG_HOME/Nortwick/KVCmd Config.xml\""
cat "$XDG_CONFIG_HOME/Nortwick/KVCmd Config.xml"
echo; echo
run "$bin/KVCmd" /start /recorder-config "$scratch/configs/KVCmd Recorder.xml"
run "$bin/KVCmd" /isrecording
run "$bin/KVCmd" /stop /save-wmv /save-swf
run "$bin/KVCmd" /isrecording
echo "\$ ls \"$XDG_DOCUMENTS_DIR/NW Kavrel Exports\""
ls "$XDG_DOCUMENTS_DIR/NW Kavrel Exports"
echo
echo "Calls the servers received ($KV_STANDIN_LOG):"
sed 's/^/  /' "$KV_STANDIN_LOG"
echo
