<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>BTN_CLOSE</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>TITLE_NOTFOUND</source>
        <translation>No supported printer or scanner was found.</translation>
    </message>
    <message>
        <source>NOTFOUND_CHECK1</source>
        <translation>• Check that the device is switched on and connected to this computer by USB or to the same network.
</translation>
    </message>
    <message>
        <source>NOTFOUND_CHECK2</source>
        <translation>• Check that the device is one of the supported models.

</translation>
    </message>
    <message>
        <source>NOTFOUND_RETRY</source>
        <translation>Click Retry to search again.</translation>
    </message>
    <message>
        <source>BTN_RETRY</source>
        <translation>&amp;Retry</translation>
    </message>
    <message>
        <source>BTN_CANCEL</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>FINEREADER_PRO</source>
        <translation>&lt;b&gt;FineReader Pro&lt;/b&gt;&lt;br/&gt;Turns scans and photos into editable documents and searchable PDF files, with batch conversion and PDF editing.</translation>
    </message>
    <message>
        <source>FINEREADER_SPR</source>
        <translation>&lt;b&gt;FineReader Sprint&lt;/b&gt;&lt;br/&gt;Quick text recognition for the pages you scan: one click from paper to an editable document.</translation>
    </message>
    <message>
        <source>DEVCEI_SEARCH</source>
        <translation>Searching for your printers and scanners…</translation>
    </message>
    <message>
        <source>APP_MENU_ABOUT</source>
        <translation>&amp;About FineReader Downloader</translation>
    </message>
    <message>
        <source>APP_MENU_QUIT</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>MENU_FILE</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>MENU_HELP</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>NOTFOUND_SEEN</source>
        <translation>Seen, but not supported:</translation>
    </message>
    <message>
        <source>FOUND_MODELS</source>
        <translation>Found: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <source>NO_EDITION</source>
        <translation>No edition of FineReader is offered for %1, though it is supported.</translation>
    </message>
    <message>
        <source>BTN_DOWNLOAD_PRO</source>
        <translation>Download FineReader Pro</translation>
    </message>
    <message>
        <source>BTN_DOWNLOAD_SPR</source>
        <translation>Download FineReader Sprint</translation>
    </message>
    <message>
        <source>BTN_ENTER_ADDRESS</source>
        <translation>&amp;Enter Address…</translation>
    </message>
    <message>
        <source>ADDRESS_PROMPT</source>
        <translation>Host name or IP address of the printer or scanner:</translation>
    </message>
    <message>
        <source>BTN_ADDRESS_SEARCH</source>
        <translation>&amp;Search</translation>
    </message>
    <message>
        <source>BTN_ADDRESS_CANCEL</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>ADDRESS_ASKING</source>
        <translation>Asking %1 …</translation>
    </message>
    <message>
        <source>ADDRESS_ASKING_ACCESSIBLE</source>
        <translation>Asking the device</translation>
    </message>
    <message>
        <source>ADDRESS_UNSUPPORTED</source>
        <translation>At %1, a %2 answered (%3). This model is not supported.</translation>
    </message>
    <message>
        <source>ADDRESS_NO_MODEL</source>
        <translation>At %1, a device answered (%2) but did not name its model.</translation>
    </message>
    <message>
        <source>ADDRESS_UNKNOWN_HOST</source>
        <translation>The name %1 could not be found. Check the name, or enter the device&apos;s IP address.</translation>
    </message>
    <message>
        <source>ADDRESS_SILENT</source>
        <translation>Nothing answered at %1. Check that the device is switched on and that the address is right.</translation>
    </message>
    <message>
        <source>ADDRESS_TITLE</source>
        <translation>Enter Address</translation>
    </message>
    <message>
        <source>ADDRESS_TOO_LONG</source>
        <translation>A host name has at most %1 characters.</translation>
    </message>
    <message>
        <source>BTN_SEARCH_RANGE</source>
        <translation>Search &amp;a Range…</translation>
    </message>
    <message>
        <source>RANGE_TITLE</source>
        <translation>Search a Range</translation>
    </message>
    <message>
        <source>RANGE_PROMPT</source>
        <translation>IPv4 address range of the printers and scanners, as 192.0.2.0/24 or 192.0.2.10-192.0.2.60:</translation>
    </message>
    <message>
        <source>RANGE_ASKING</source>
        <translation>Asking the %1 addresses of %2 …</translation>
    </message>
    <message>
        <source>RANGE_ASKING_ACCESSIBLE</source>
        <translation>Asking the addresses</translation>
    </message>
    <message>
        <source>RANGE_REFUSED</source>
        <translation>The range %1 cannot be searched:</translation>
    </message>
    <message>
        <source>RANGE_ERROR_EMPTY</source>
        <translation>No range was entered.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_BAD_ADDRESS</source>
        <translation>Enter IPv4 addresses, as 192.0.2.0/24 or 192.0.2.10-192.0.2.60.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_IPV6</source>
        <translation>IPv6 ranges are too large to ask address by address: use Enter Address… with the device&apos;s address.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_BAD_PREFIX</source>
        <translation>The length after the / must be 0 to 32.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_REVERSED</source>
        <translation>The last address comes before the first.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_TOO_LARGE</source>
        <translation>It has more than %1 addresses: search a smaller part of it.</translation>
    </message>
    <message>
        <source>RANGE_ERROR_NOT_UNICAST</source>
        <translation>It reaches multicast, broadcast or reserved addresses.</translation>
    </message>
    <message>
        <source>RANGE_SILENT</source>
        <translation>None of the %1 addresses of %2 answered. Check the range, and that the devices are switched on.</translation>
    </message>
    <message>
        <source>RANGE_NO_DEVICE</source>
        <translation>Of the %2 addresses of %3, %1 answered, but none of them is a printer or scanner that names its model.</translation>
    </message>
    <message>
        <source>RANGE_UNSUPPORTED</source>
        <translation>Of the %2 addresses of %3, %1 answered. These models are not supported: %4.</translation>
    </message>
    <message>
        <source>BTN_PRO_DOWNLOAD</source>
        <translation>Download &amp;Pro</translation>
    </message>
    <message>
        <source>BTN_SPR_DOWNLOAD</source>
        <translation>Download &amp;Sprint</translation>
    </message>
    <message>
        <source>BTN_SEARCH_AGAIN</source>
        <translation>Search &amp;Again</translation>
    </message>
    <message>
        <source>ICON_INFORMATION</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>UNOPENED_TITLE</source>
        <translation>The download could not be opened in a web browser.</translation>
    </message>
    <message>
        <source>UNOPENED_TEXT</source>
        <translation>Open this address in a browser yourself:</translation>
    </message>
    <message>
        <source>BTN_COPY_ADDRESS</source>
        <translation>Copy &amp;Address</translation>
    </message>
    <message>
        <source>ABOUT_DESCRIPTION</source>
        <translation>Finds your printers and scanners and offers the OCR software that comes with them.</translation>
    </message>
    <message>
        <source>ABOUT_VERSION</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>ABOUT_LICENSE</source>
        <translation>All rights reserved. The program and its library may be used with the maker’s printers and scanners; no other licence is granted.</translation>
    </message>
    <message>
        <source>ABOUT_WEBSITE</source>
        <translation>Web site: %1</translation>
    </message>
    <message>
        <source>SOURCE_NETWORK_NO_DAEMON</source>
        <translation>The network could not be searched: avahi-daemon is not running. Start it with “sudo systemctl enable --now avahi-daemon”.</translation>
    </message>
    <message>
        <source>SOURCE_NETWORK_NO_ANSWER</source>
        <translation>The network could not be searched: avahi-daemon does not answer. Restart it with “sudo systemctl restart avahi-daemon”.</translation>
    </message>
    <message>
        <source>SOURCE_NETWORK_FAILED</source>
        <translation>The network could not be searched: avahi-daemon refused to browse %1 (%2). See “systemctl status avahi-daemon” and the system log.</translation>
    </message>
    <message>
        <source>SOURCE_LIBRARY_MISSING</source>
        <translation>A part of the search could not run: %1 cannot be loaded. Install the package %2.</translation>
    </message>
    <message>
        <source>SOURCE_QUEUES_NO_SCHEDULER</source>
        <translation>No print scheduler answers at %1 (%2), so no print queue was listed.</translation>
    </message>
    <message>
        <source>SOURCE_QUEUES_NO_ANSWER</source>
        <translation>The print scheduler at %1 did not answer in time, so its print queues were not listed. Check that it is running.</translation>
    </message>
    <message>
        <source>SOURCE_QUEUES_FAILED</source>
        <translation>The print scheduler at %1 refused to list its print queues: %2.</translation>
    </message>
    <message>
        <source>SOURCE_SCANNERS_NO_ANSWER</source>
        <translation>The scanners that SANE lists could not be read: its backend “%1” did not finish within %2 seconds. Take it out of /etc/sane.d/dll.conf, or mend its configuration.</translation>
    </message>
    <message>
        <source>SOURCE_SCANNERS_FAILED</source>
        <translation>The scanners that SANE lists could not be read (%2). Run “scanimage -L” to see what SANE says.</translation>
    </message>
    <message>
        <source>SOURCE_WIDE_AREA_NO_ANSWER</source>
        <translation>The DNS servers (%2) did not answer for the domain %1, so its printers published in the DNS were not listed. Check the network&apos;s DNS servers in /etc/resolv.conf.</translation>
    </message>
    <message>
        <source>SOURCE_WIDE_AREA_FAILED</source>
        <translation>The DNS servers could not answer for the domain %1 (%2), so its printers published in the DNS were not listed.</translation>
    </message>
    <message>
        <source>SOURCE_WIDE_AREA_MISSING</source>
        <translation>The domain %1 does not exist in the DNS (%2); check the search domains and the setting KMSearchDomains.</translation>
    </message>
    <message>
        <source>SOURCE_WIDE_AREA_LEFT_OUT</source>
        <translation>Some answers for the domain %1 were left out: %2.</translation>
    </message>
    <message>
        <source>SOURCE_NETWORK_TYPES_LEFT_OUT</source>
        <translation>Left out of the search, not being DNS-SD service types: %1. Correct KMSearchServiceTypes in /etc/kmdevice/settings.plist.</translation>
    </message>
    <message>
        <source>SOURCE_USB_NO_PERMISSION</source>
        <translation>The USB device %1 could not be opened: this user has no permission. Install the udev rule %2 in /etc/udev/rules.d, run “sudo udevadm control --reload &amp;&amp; sudo udevadm trigger” and plug the device in again.</translation>
    </message>
    <message>
        <source>SOURCE_USB_UNAVAILABLE</source>
        <translation>The USB devices could not be listed. Check that %1 exists and is readable.</translation>
    </message>
    <message>
        <source>SOURCE_WSD_NO_INTERFACE</source>
        <translation>WS-Discovery could not search: %2. Connect this computer to the printer's network.</translation>
    </message>
    <message>
        <source>SOURCE_WSD_FAILED</source>
        <translation>WS-Discovery could not search: %2. Check that the firewall lets multicast UDP out to port 3702 and its answers in.</translation>
    </message>
    <message>
        <source>SOURCE_WSD_UNREAD</source>
        <translation>The description of the device at %1 could not be read (%2). See “kmdev wsd probe” for what it answered.</translation>
    </message>
    <message>
        <source>SOURCE_WSD_LEFT_OUT</source>
        <translation>WS-Discovery left out %1 answers (%2). See “kmdev wsd probe” for what each device answered.</translation>
    </message>
    <message>
        <source>SOURCE_ADDRESS_UNKNOWN</source>
        <translation>The name %1 could not be found. Check the name, or enter the device&apos;s IP address.</translation>
    </message>
    <message>
        <source>SOURCE_ADDRESS_SILENT</source>
        <translation>The device at %1 did not answer. Check that it is switched on and reachable at that address. It is asked because KMSearchAddresses in /etc/kmdevice/settings.plist lists it or Enter Address… remembered it; Forget removes a remembered one.</translation>
    </message>
    <message>
        <source>SOURCE_ADDRESS_FORGETTABLE</source>
        <translation>The remembered device at %1 has not answered in the last %2 searches, and each search waits for it. If it is gone, forget it: click Forget, or run “kmdev forget %1”.</translation>
    </message>
    <message>
        <source>REMEMBERED_ASKED</source>
        <translation>Asked at remembered addresses:</translation>
    </message>
    <message>
        <source>REMEMBERED_DEVICE</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>BTN_FORGET</source>
        <translation>&amp;Forget</translation>
    </message>
    <message>
        <source>BTN_FORGET_DEVICE</source>
        <translation>&amp;Forget %1</translation>
    </message>
    <message>
        <source>FORGET_ACCESSIBLE</source>
        <translation>Forget %1</translation>
    </message>
    <message>
        <source>NOTFOUND_DETAILS</source>
        <translation>What each device asked at its address answered:</translation>
    </message>
    <message>
        <source>BTN_COPY_COMMAND</source>
        <translation>Copy &amp;Command</translation>
    </message>
    <message>
        <source>SOURCE_ADDRESS_WAITING</source>
        <translation>No answer yet from %1. Check that the device is switched on and reachable at that address.</translation>
    </message>
    <message>
        <source>SOURCE_RANGE_SWEPT</source>
        <translation>Of the addresses in %1, %2 answered; the others were silent.</translation>
    </message>
    <message>
        <source>SOURCE_RANGE_WAITING</source>
        <translation>Still asking the addresses in %1.</translation>
    </message>
</context>
</TS>
