<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>BTN_CLOSE</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>ONLY_EN</source>
        <translation>English only</translation>
    </message>
</context>
<context>
    <name>Other</name>
    <message>
        <source>OTHER_TABLE</source>
        <translation>From another table</translation>
    </message>
</context>
</TS>
