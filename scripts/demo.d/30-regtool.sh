# Registers an application with the logging server twice: the second run only moves its path.
echo "== AddRecordToVantrelServerXml =="
run "$bin/AddRecordToVantrelServerXml" "Halvane Screen Recorder" "/opt/halvane"
run "$bin/AddRecordToVantrelServerXml" "Halvane Screen Recorder" "/opt/halvane-2"
echo "\$ cat \"$XDG_CONFIG_DIRS/Vantrel/Vantrel Server.xml\""
cat "$XDG_CONFIG_DIRS/Vantrel/Vantrel Server.xml"
echo
