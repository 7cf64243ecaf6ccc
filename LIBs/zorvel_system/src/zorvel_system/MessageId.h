#pragma once

namespace zorvel_system {

// The stable identifiers of the program's own messages, with their arguments in order. They
// are stored in the journal's `message` column (see journal/Entry.h) and read by every later
// version, so an identifier never changes once written and its arguments keep their order;
// a message that says something new gets a new identifier. Each has one text per language in
// journal/Render.cpp, where a test holds every identifier to a text in every language.
namespace message {

// The engine's reports.
inline constexpr const char* ResetAllAddresses = "reset_all_addresses";
inline constexpr const char* DeviceSearch = "device_search";
inline constexpr const char* SystemReset = "system_reset";
inline constexpr const char* ConverterLost = "converter_lost";
inline constexpr const char* Command = "command";                                // -
inline constexpr const char* CommandConfirmed = "command_confirmed";             // -
inline constexpr const char* CommandBytes = "command_bytes";                     // bytes
inline constexpr const char* CommandBytesConfirmed = "command_bytes_confirmed";  // bytes
inline constexpr const char* Answer = "answer";                                  // bytes
inline constexpr const char* AnswerAcknowledged = "answer_acknowledged";         // bytes
inline constexpr const char* DeviceFound = "device_found";
inline constexpr const char* DeviceLost = "device_lost";
inline constexpr const char* WrongProtocolExtended = "wrong_protocol_extended";
inline constexpr const char* WrongProtocolStandard = "wrong_protocol_standard";
inline constexpr const char* CrcError = "crc_error";
inline constexpr const char* DeviceReset = "device_reset";
inline constexpr const char* Tamper = "tamper";
inline constexpr const char* OutsFailure = "outs_failure";
inline constexpr const char* BadPower = "bad_power";
inline constexpr const char* DeviceType = "device_type";  // type code, 0-9

// The monitor's own, said by the front-ends and the alarm list.
inline constexpr const char* NoDeviceAnswers = "no_device_answers";
inline constexpr const char* ConverterWaiting = "converter_waiting";  // port
inline constexpr const char* ConverterRestored = "converter_restored";
inline constexpr const char* PortOpenFailed = "port_open_failed";         // port, reason
inline constexpr const char* ProgramClosed = "program_closed";            // user
inline constexpr const char* AlarmsAcknowledged = "alarms_acknowledged";  // count, user
inline constexpr const char* SoundUnavailable = "sound_unavailable";

// The journal's own, on its file. The reasons of these two are the journal's Russian words on
// what went wrong; newer rows say it with JournalNotWritable and JournalDamagedRenamed below.
inline constexpr const char* JournalUnavailable =
    "journal_unavailable";  // path, reason, seconds to the next attempt
inline constexpr const char* JournalBack = "journal_back";  // path, events written from memory
inline constexpr const char* JournalBackWithLoss =
    "journal_back_with_loss";  // path, events written from memory, events lost
inline constexpr const char* JournalDamaged = "journal_damaged";  // path, reason, renamed to

// The alert program's.
inline constexpr const char* AlertLateAtExit = "alert_late_at_exit";  // events left
inline constexpr const char* AlertBehind = "alert_behind";            // events skipped
inline constexpr const char* AlertNotStarted = "alert_not_started";   // program, reason
inline constexpr const char* AlertTimedOut = "alert_timed_out";       // program, seconds ("2,5")
inline constexpr const char* AlertExitCode = "alert_exit_code";       // program, code
inline constexpr const char* AlertSignal = "alert_signal";            // program, signal

// The MQTT gateway's.
inline constexpr const char* MqttBrokerLost = "mqtt_broker_lost";  // broker, reason
inline constexpr const char* MqttBrokerLostEventsWait =
    "mqtt_broker_lost_events_wait";                                        // broker, reason
inline constexpr const char* MqttBrokerRestored = "mqtt_broker_restored";  // broker
inline constexpr const char* MqttConnected = "mqtt_connected";             // broker, site
inline constexpr const char* MqttJournalBack = "mqtt_journal_back";
inline constexpr const char* MqttJournalUnavailable = "mqtt_journal_unavailable";  // reason
inline constexpr const char* MqttTakenOver = "mqtt_taken_over";                    // site
inline constexpr const char* MqttSiteTaken = "mqtt_site_taken";                    // site, host
inline constexpr const char* MqttSecondMonitor = "mqtt_second_monitor";            // site, host
inline constexpr const char* MqttRejectionsHeld = "mqtt_rejections_held";    // count, seconds, last
inline constexpr const char* MqttCommandRejected = "mqtt_command_rejected";  // reason
inline constexpr const char* MqttCommandNotDone = "mqtt_command_not_done";   // command, reason
inline constexpr const char* MqttCommandReceived = "mqtt_command_received";  // command
inline constexpr const char* ReportsNotStarted = "reports_not_started";      // reason

// The same reports with the reason as data: each argument named "reason" below is a code of
// zorvel_system/Reason.h, worded in the reader's language. They replace the identifiers above
// whose reasons were Russian phrases; those are still worded for the rows that hold them.
inline constexpr const char* PortNotOpened = "port_not_opened";  // port, reason
inline constexpr const char* JournalNotWritable =
    "journal_not_writable";  // path, reason, seconds to the next attempt
inline constexpr const char* JournalDamagedRenamed =
    "journal_damaged_renamed";                                         // path, reason, renamed to
inline constexpr const char* AlertStartFailed = "alert_start_failed";  // program, reason
inline constexpr const char* MqttBrokerUnreachable = "mqtt_broker_unreachable";  // broker, reason
inline constexpr const char* MqttBrokerUnreachableEventsWait =
    "mqtt_broker_unreachable_events_wait";                                       // broker, reason
inline constexpr const char* MqttJournalUnreadable = "mqtt_journal_unreadable";  // reason
inline constexpr const char* MqttRejectionsSummed =
    "mqtt_rejections_summed";  // count, seconds, the last one's reason
inline constexpr const char* MqttCommandRefused = "mqtt_command_refused";  // reason
inline constexpr const char* MqttCommandFailed = "mqtt_command_failed";    // command, reason
inline constexpr const char* ReportsStartFailed = "reports_start_failed";  // reason

// The central console's.
inline constexpr const char* CentralSiteSilent = "central_site_silent";  // site
inline constexpr const char* CentralSiteBack = "central_site_back";      // site
inline constexpr const char* CentralBrokerUnreachable =
    "central_broker_unreachable";                                            // broker, reason
inline constexpr const char* CentralBrokerBack = "central_broker_back";      // broker
inline constexpr const char* CentralResetSent = "central_reset_sent";        // site, command, user
inline constexpr const char* CentralEventsMissed = "central_events_missed";  // site, first, last
inline constexpr const char* CentralEventsRecovered =
    "central_events_recovered";  // site, first, last
inline constexpr const char* CentralEventsUnavailable =
    "central_events_unavailable";  // site, first, last

}  // namespace message

}  // namespace zorvel_system
