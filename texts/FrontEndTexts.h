#pragma once
// The words the window and orvik-flash both use for the same event, so that
// they never say it two ways. Each is a phrase without a closing stop: the
// window puts it in its sentences, orvik-flash puts a name or the MIDI
// library's own words after it. What a load came to is loadResultText's.

// The name of the mark both programs hold while they run on Windows (a
// mutex of the session), which the installer looks for before it replaces
// them; make-installer.sh reads it from here.
constexpr char kRunningMarkName[] = "OrvikUpdaterRunning";

// No MIDI output port on this computer.
constexpr char kNoPortText[] = "No MIDI OUTPUT ports have been found on this computer.";
// The MIDI service would not start.
constexpr char kNoMidiServiceText[] = "Unable to start the MIDI service of this computer";
// The chosen port would not open.
constexpr char kOpenFailedText[] = "Unable to open MIDI Output port";
// The port went away during the transfer.
constexpr char kPortGoneText[] = "The MIDI port is gone";
// The MIDI service did not answer in time at start-up.
constexpr char kServiceSilentText[] = "The MIDI service does not answer";
// The MIDI service took no message for longer than the stall timeout.
constexpr char kStalledText[] = "The MIDI service stopped answering";
// The MIDI library refused a message.
constexpr char kSendFailedText[] = "Unknown error sending MIDI data";
// Another program's port is connected to the chosen one: the port's name,
// then "Connected: " and those ports' names, then the mix text follow.
constexpr char kOtherSenderText[] = "Another program is connected to this port";
constexpr char kOtherSenderNamesText[] = "Connected";
constexpr char kOtherSenderMixText[] = "Its messages would mix into the update. Disconnect it";
// Another program's port was connected to the chosen one during the transfer.
constexpr char kOtherSenderJoinedText[] =
    "Another program connected to this port during the update";
// The chosen port takes less than the file's longest message, followed by
// the message's size and the port's limit.
constexpr char kPortTooShortText[] = "A message in this file is too long for this MIDI port";
// The MIDI service would not deliver a message, followed by its number and why.
constexpr char kNotDeliveredText[] = "The MIDI service did not deliver message";
// The server overran while a message was in flight, followed by the
// message's number and kDroppedAfterText; what the instrument may have
// missed follows in each program's words.
constexpr char kDroppedText[] = "The MIDI service dropped data while message";
constexpr char kDroppedAfterText[] = "was in flight";
// Another update holds the port's lock.
constexpr char kPortBusyText[] = "Another update is sending to this port";
// No MIDI service runs at all (a whole sentence, said after the no-port text).
constexpr char kNoServiceText[] = "No MIDI service is running (JACK, or the ALSA sequencer).";
