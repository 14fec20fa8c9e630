# The settings command on the options file KVCmd saved above, and on a file of its own.
echo "== xmlsettings: the settings command =="
run "$bin/xmlsettings" "KVCmd Config" list
run "$bin/xmlsettings" "KVCmd Config" get DefaultSaveFormats
run "$bin/xmlsettings" Demo set 'Window\Width' 800 --type Integer
run "$bin/xmlsettings" Demo set 'Window\Width' wide
run "$bin/xmlsettings" --json Demo dump
run "$bin/xmlsettings" check "$XDG_CONFIG_HOME/Nortwick/Demo.xml"
