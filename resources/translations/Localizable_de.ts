<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Localizable</name>
    <message>
        <source>BTN_CLOSE</source>
        <translation>S&amp;chließen</translation>
    </message>
    <message>
        <source>TITLE_NOTFOUND</source>
        <translation>Es wurde kein unterstützter Drucker oder Scanner gefunden.</translation>
    </message>
    <message>
        <source>NOTFOUND_CHECK1</source>
        <translation>• Prüfen Sie, ob das Gerät eingeschaltet und per USB mit diesem Computer oder mit demselben Netzwerk verbunden ist.
</translation>
    </message>
    <message>
        <source>NOTFOUND_CHECK2</source>
        <translation>• Prüfen Sie, ob das Gerät zu den unterstützten Modellen gehört.

</translation>
    </message>
    <message>
        <source>NOTFOUND_RETRY</source>
        <translation>Klicken Sie auf „Erneut suchen“, um noch einmal zu suchen.</translation>
    </message>
    <message>
        <source>BTN_RETRY</source>
        <translation>&amp;Erneut suchen</translation>
    </message>
    <message>
        <source>BTN_CANCEL</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>FINEREADER_PRO</source>
        <translation>&lt;b&gt;FineReader Pro&lt;/b&gt;&lt;br/&gt;Wandelt Scans und Fotos in bearbeitbare Dokumente und durchsuchbare PDF-Dateien um – mit Stapelverarbeitung und PDF-Bearbeitung.</translation>
    </message>
    <message>
        <source>FINEREADER_SPR</source>
        <translation>&lt;b&gt;FineReader Sprint&lt;/b&gt;&lt;br/&gt;Schnelle Texterkennung für Ihre gescannten Seiten: mit einem Klick vom Papier zum bearbeitbaren Dokument.</translation>
    </message>
    <message>
        <source>DEVCEI_SEARCH</source>
        <translation>Drucker und Scanner werden gesucht …</translation>
    </message>
    <message>
        <source>APP_MENU_ABOUT</source>
        <translation>Ü&amp;ber FineReader Downloader</translation>
    </message>
    <message>
        <source>APP_MENU_QUIT</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>MENU_FILE</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>MENU_HELP</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>NOTFOUND_SEEN</source>
        <translation>Gefunden, aber nicht unterstützt:</translation>
    </message>
    <message>
        <source>FOUND_MODELS</source>
        <translation>Gefunden: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <source>NO_EDITION</source>
        <translation>Für %1 wird keine Edition von FineReader angeboten, obwohl es unterstützt wird.</translation>
    </message>
    <message>
        <source>BTN_DOWNLOAD_PRO</source>
        <translation>FineReader Pro herunterladen</translation>
    </message>
    <message>
        <source>BTN_DOWNLOAD_SPR</source>
        <translation>FineReader Sprint herunterladen</translation>
    </message>
    <message>
        <source>BTN_ENTER_ADDRESS</source>
        <translation>&amp;Adresse eingeben …</translation>
    </message>
    <message>
        <source>ADDRESS_PROMPT</source>
        <translation>Hostname oder IP-Adresse des Druckers oder Scanners:</translation>
    </message>
    <message>
        <source>BTN_ADDRESS_SEARCH</source>
        <translation>&amp;Suchen</translation>
    </message>
    <message>
        <source>BTN_ADDRESS_CANCEL</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>ADDRESS_ASKING</source>
        <translation>Abfrage von %1 …</translation>
    </message>
    <message>
        <source>ADDRESS_ASKING_ACCESSIBLE</source>
        <translation>Das Gerät wird abgefragt</translation>
    </message>
    <message>
        <source>ADDRESS_UNSUPPORTED</source>
        <translation>Unter %1 hat ein Gerät „%2“ geantwortet (%3). Dieses Modell wird nicht unterstützt.</translation>
    </message>
    <message>
        <source>ADDRESS_NO_MODEL</source>
        <translation>Unter %1 hat ein Gerät geantwortet (%2), aber kein Modell genannt.</translation>
    </message>
    <message>
        <source>ADDRESS_UNKNOWN_HOST</source>
        <translation>Der Name %1 wurde nicht gefunden. Prüfen Sie den Namen, oder geben Sie die IP-Adresse des Geräts ein.</translation>
    </message>
    <message>
        <source>ADDRESS_SILENT</source>
        <translation>Unter %1 hat nichts geantwortet. Prüfen Sie, ob das Gerät eingeschaltet und die Adresse richtig ist.</translation>
    </message>
    <message>
        <source>ADDRESS_TITLE</source>
        <translation>Adresse eingeben</translation>
    </message>
    <message>
        <source>ADDRESS_TOO_LONG</source>
        <translation>Ein Hostname hat höchstens %1 Zeichen.</translation>
    </message>
    <message>
        <source>BTN_SEARCH_RANGE</source>
        <translation>Be&amp;reich durchsuchen …</translation>
    </message>
    <message>
        <source>RANGE_TITLE</source>
        <translation>Bereich durchsuchen</translation>
    </message>
    <message>
        <source>RANGE_PROMPT</source>
        <translation>IPv4-Adressbereich der Drucker und Scanner, etwa 192.0.2.0/24 oder 192.0.2.10-192.0.2.60:</translation>
    </message>
    <message>
        <source>RANGE_ASKING</source>
        <translation>Die %1 Adressen von %2 werden abgefragt …</translation>
    </message>
    <message>
        <source>RANGE_ASKING_ACCESSIBLE</source>
        <translation>Die Adressen werden abgefragt</translation>
    </message>
    <message>
        <source>RANGE_REFUSED</source>
        <translation>Der Bereich %1 kann nicht durchsucht werden:</translation>
    </message>
    <message>
        <source>RANGE_ERROR_EMPTY</source>
        <translation>Es wurde kein Bereich eingegeben.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_BAD_ADDRESS</source>
        <translation>Geben Sie IPv4-Adressen ein, etwa 192.0.2.0/24 oder 192.0.2.10-192.0.2.60.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_IPV6</source>
        <translation>IPv6-Bereiche sind zu groß, um sie Adresse für Adresse abzufragen: Geben Sie die Adresse des Geräts mit „Adresse eingeben …“ ein.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_BAD_PREFIX</source>
        <translation>Die Länge nach dem / muss zwischen 0 und 32 liegen.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_REVERSED</source>
        <translation>Die letzte Adresse liegt vor der ersten.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_TOO_LARGE</source>
        <translation>Er hat mehr als %1 Adressen: Durchsuchen Sie einen kleineren Teil davon.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_NOT_UNICAST</source>
        <translation>Er reicht in Multicast-, Broadcast- oder reservierte Adressen.</translation>
    </message>
    <message>
        <source>RANGE_SILENT</source>
        <translation>Keine der %1 Adressen von %2 hat geantwortet. Prüfen Sie den Bereich und ob die Geräte eingeschaltet sind.</translation>
    </message>
    <message>
        <source>RANGE_NO_DEVICE</source>
        <translation>Von den %2 Adressen von %3 haben %1 geantwortet, aber keine davon ist ein Drucker oder Scanner, der sein Modell nennt.</translation>
    </message>
    <message>
        <source>RANGE_UNSUPPORTED</source>
        <translation>Von den %2 Adressen von %3 haben %1 geantwortet. Diese Modelle werden nicht unterstützt: %4.</translation>
    </message>
    <message>
        <source>BTN_PRO_DOWNLOAD</source>
        <translation>&amp;Pro herunterladen</translation>
    </message>
    <message>
        <source>BTN_SPR_DOWNLOAD</source>
        <translation>&amp;Sprint herunterladen</translation>
    </message>
    <message>
        <source>BTN_SEARCH_AGAIN</source>
        <translation>&amp;Erneut suchen</translation>
    </message>
    <message>
        <source>ICON_INFORMATION</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>UNOPENED_TITLE</source>
        <translation>Der Download konnte in keinem Webbrowser geöffnet werden.</translation>
    </message>
    <message>
        <source>UNOPENED_TEXT</source>
        <translation>Öffnen Sie diese Adresse selbst in einem Browser:</translation>
    </message>
    <message>
        <source>BTN_COPY_ADDRESS</source>
        <translation>Adresse &amp;kopieren</translation>
    </message>
    <message>
        <source>ABOUT_DESCRIPTION</source>
        <translation>Findet Ihre Drucker und Scanner und bietet die dazugehörige OCR-Software an.</translation>
    </message>
    <message>
        <source>ABOUT_VERSION</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>ABOUT_LICENSE</source>
        <translation>Alle Rechte vorbehalten. Das Programm und seine Bibliothek dürfen mit den Druckern und Scannern des Herstellers verwendet werden; eine weitere Lizenz wird nicht gewährt.</translation>
    </message>
    <message>
        <source>ABOUT_WEBSITE</source>
        <translation>Website: %1</translation>
    </message>
    <message>
        <source>SOURCE_NETWORK_NO_DAEMON</source>
        <translation>Das Netzwerk konnte nicht durchsucht werden: avahi-daemon läuft nicht. Starten Sie ihn mit „sudo systemctl enable --now avahi-daemon“.</translation>
    </message>
    <message>
        <source>SOURCE_NETWORK_NO_ANSWER</source>
        <translation>Das Netzwerk konnte nicht durchsucht werden: avahi-daemon antwortet nicht. Starten Sie ihn mit „sudo systemctl restart avahi-daemon“ neu.</translation>
    </message>
    <message>
        <source>SOURCE_NETWORK_FAILED</source>
        <translation>Das Netzwerk konnte nicht durchsucht werden: avahi-daemon hat die Suche nach %1 abgelehnt (%2). Siehe „systemctl status avahi-daemon“ und das Systemprotokoll.</translation>
    </message>
    <message>
        <source>SOURCE_LIBRARY_MISSING</source>
        <translation>Ein Teil der Suche konnte nicht laufen: %1 lässt sich nicht laden. Installieren Sie das Paket %2.</translation>
    </message>
    <message>
        <source>SOURCE_QUEUES_NO_SCHEDULER</source>
        <translation>Unter %1 antwortet kein Druckdienst (%2), daher wurden keine Druckerwarteschlangen aufgelistet.</translation>
    </message>
    <message>
        <source>SOURCE_QUEUES_NO_ANSWER</source>
        <translation>Der Druckdienst unter %1 hat nicht rechtzeitig geantwortet, daher wurden seine Druckerwarteschlangen nicht aufgelistet. Prüfen Sie, ob er läuft.</translation>
    </message>
    <message>
        <source>SOURCE_QUEUES_FAILED</source>
        <translation>Der Druckdienst unter %1 hat das Auflisten seiner Druckerwarteschlangen abgelehnt: %2.</translation>
    </message>
    <message>
        <source>SOURCE_SCANNERS_NO_ANSWER</source>
        <translation>Die Scanner, die SANE kennt, konnten nicht gelesen werden: sein Backend „%1“ wurde nicht binnen %2 Sekunden fertig. Nehmen Sie es aus /etc/sane.d/dll.conf heraus oder berichtigen Sie seine Konfiguration.</translation>
    </message>
    <message>
        <source>SOURCE_SCANNERS_FAILED</source>
        <translation>Die Scanner, die SANE kennt, konnten nicht gelesen werden (%2). Führen Sie „scanimage -L“ aus, um zu sehen, was SANE meldet.</translation>
    </message>
    <message>
        <source>SOURCE_WIDE_AREA_NO_ANSWER</source>
        <translation>Die DNS-Server (%2) haben für die Domain %1 nicht geantwortet, daher wurden die dort im DNS eingetragenen Drucker nicht aufgelistet. Prüfen Sie die DNS-Server des Netzwerks in /etc/resolv.conf.</translation>
    </message>
    <message>
        <source>SOURCE_WIDE_AREA_FAILED</source>
        <translation>Die DNS-Server konnten für die Domain %1 nicht antworten (%2), daher wurden die dort im DNS eingetragenen Drucker nicht aufgelistet.</translation>
    </message>
    <message>
        <source>SOURCE_WIDE_AREA_MISSING</source>
        <translation>Die Domain %1 gibt es im DNS nicht (%2); prüfen Sie die Suchdomains und die Einstellung KMSearchDomains.</translation>
    </message>
    <message>
        <source>SOURCE_WIDE_AREA_LEFT_OUT</source>
        <translation>Einige Antworten für die Domain %1 wurden ausgelassen: %2.</translation>
    </message>
    <message>
        <source>SOURCE_NETWORK_TYPES_LEFT_OUT</source>
        <translation>Nicht gesucht, da keine DNS-SD-Diensttypen: %1. Korrigieren Sie KMSearchServiceTypes in /etc/kmdevice/settings.plist.</translation>
    </message>
    <message>
        <source>SOURCE_USB_NO_PERMISSION</source>
        <translation>Das USB-Gerät %1 konnte nicht geöffnet werden: Diesem Benutzer fehlt die Berechtigung. Installieren Sie die udev-Regel %2 in /etc/udev/rules.d, führen Sie „sudo udevadm control --reload &amp;&amp; sudo udevadm trigger“ aus und stecken Sie das Gerät neu ein.</translation>
    </message>
    <message>
        <source>SOURCE_USB_UNAVAILABLE</source>
        <translation>Die USB-Geräte konnten nicht aufgelistet werden. Prüfen Sie, ob %1 vorhanden und lesbar ist.</translation>
    </message>
    <message>
        <source>SOURCE_WSD_NO_INTERFACE</source>
        <translation>WS-Discovery konnte nicht suchen: %2. Verbinden Sie diesen Computer mit dem Netzwerk des Druckers.</translation>
    </message>
    <message>
        <source>SOURCE_WSD_FAILED</source>
        <translation>WS-Discovery konnte nicht suchen: %2. Prüfen Sie, ob die Firewall Multicast-UDP zu Port 3702 hinaus und die Antworten herein lässt.</translation>
    </message>
    <message>
        <source>SOURCE_WSD_UNREAD</source>
        <translation>Die Beschreibung des Geräts unter %1 konnte nicht gelesen werden (%2). „kmdev wsd probe“ zeigt, was es geantwortet hat.</translation>
    </message>
    <message>
        <source>SOURCE_WSD_LEFT_OUT</source>
        <translation>WS-Discovery hat %1 Antworten ausgelassen (%2). „kmdev wsd probe“ zeigt, was jedes Gerät geantwortet hat.</translation>
    </message>
    <message>
        <source>SOURCE_ADDRESS_UNKNOWN</source>
        <translation>Der Name %1 wurde nicht gefunden. Prüfen Sie den Namen oder geben Sie die IP-Adresse des Geräts ein.</translation>
    </message>
    <message>
        <source>SOURCE_ADDRESS_SILENT</source>
        <translation>Das Gerät unter %1 hat nicht geantwortet. Prüfen Sie, ob es eingeschaltet und unter dieser Adresse erreichbar ist. Es wird abgefragt, weil KMSearchAddresses in /etc/kmdevice/settings.plist es nennt oder „Adresse eingeben …“ es gemerkt hat; „Vergessen“ entfernt ein gemerktes.</translation>
    </message>
    <message>
        <source>SOURCE_ADDRESS_FORGETTABLE</source>
        <translation>Das gemerkte Gerät unter %1 hat in den letzten %2 Suchen nicht geantwortet, und jede Suche wartet darauf. Wenn es nicht mehr da ist, vergessen Sie es: Klicken Sie auf „Vergessen“ oder führen Sie „kmdev forget %1“ aus.</translation>
    </message>
    <message>
        <source>REMEMBERED_ASKED</source>
        <translation>Unter gemerkten Adressen abgefragt:</translation>
    </message>
    <message>
        <source>REMEMBERED_DEVICE</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>BTN_FORGET</source>
        <translation>&amp;Vergessen</translation>
    </message>
    <message>
        <source>BTN_FORGET_DEVICE</source>
        <translation>%1 &amp;vergessen</translation>
    </message>
    <message>
        <source>FORGET_ACCESSIBLE</source>
        <translation>%1 vergessen</translation>
    </message>
    <message>
        <source>NOTFOUND_DETAILS</source>
        <translation>Was jedes unter seiner Adresse abgefragte Gerät geantwortet hat:</translation>
    </message>
    <message>
        <source>BTN_COPY_COMMAND</source>
        <translation>Befehl &amp;kopieren</translation>
    </message>
    <message>
        <source>SOURCE_ADDRESS_WAITING</source>
        <translation>Noch keine Antwort von %1. Prüfen Sie, ob das Gerät eingeschaltet und unter dieser Adresse erreichbar ist.</translation>
    </message>
    <message>
        <source>SOURCE_RANGE_SWEPT</source>
        <translation>Von den Adressen in %1 haben %2 geantwortet; die übrigen schwiegen.</translation>
    </message>
    <message>
        <source>SOURCE_RANGE_WAITING</source>
        <translation>Die Adressen in %1 werden noch abgefragt.</translation>
    </message>
</context>
</TS>
