<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>AlarmListModel</name>
    <message>
        <source>да</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>no</translation>
    </message>
    <message>
        <source> (вернулось в норму)</source>
        <translation> (back to normal)</translation>
    </message>
    <message>
        <source>Класс</source>
        <translation>Class</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Что</source>
        <translation>What</translation>
    </message>
    <message>
        <source>Начало</source>
        <translation>Since</translation>
    </message>
    <message>
        <source>Квитирована</source>
        <translation>Acknowledged</translation>
    </message>
    <message>
        <source>Пожар</source>
        <translation>Fire</translation>
    </message>
    <message>
        <source>Тревога</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>Неисправность</source>
        <translation>Fault</translation>
    </message>
    <message>
        <source>Шлейф 1</source>
        <translation>Loop 1</translation>
    </message>
    <message>
        <source>Шлейф 2</source>
        <translation>Loop 2</translation>
    </message>
    <message>
        <source>Линия сигнализации 3</source>
        <translation>Signal line 3</translation>
    </message>
    <message>
        <source>Линия сигнализации 4</source>
        <translation>Signal line 4</translation>
    </message>
    <message>
        <source>Тампер</source>
        <translation>Tamper</translation>
    </message>
    <message>
        <source>Выходы с контролем</source>
        <translation>Monitored outputs</translation>
    </message>
    <message>
        <source>Напряжение питания</source>
        <translation>Supply voltage</translation>
    </message>
    <message>
        <source>Прибор не отвечает</source>
        <translation>Device not responding</translation>
    </message>
    <message>
        <source>Преобразователь USB-RS485</source>
        <translation>USB-RS485 converter</translation>
    </message>
    <message>
        <source>Проверьте провода линии, не перепутаны ли A и B, вариант протокола и питание преобразователя.</source>
        <translation>Check the line&apos;s wires, whether A and B are swapped, the protocol variant and the converter&apos;s power.</translation>
    </message>
    <message>
        <source>Линия RS-485</source>
        <translation>RS-485 line</translation>
    </message>
    <message>
        <source>Объект</source>
        <translation>Site</translation>
    </message>
</context>
<context>
    <name>CentralDialog</name>
    <message>
        <source>Центральный пульт</source>
        <translation>Central console</translation>
    </message>
    <message>
        <source>Центральный пульт показывает все объекты, которые публикуют своё состояние на брокере MQTT. Пока он задан, программа открывается как центральный пульт.</source>
        <translation>The central console shows every site that publishes its state on an MQTT broker. While it is set, the program opens as the central console.</translation>
    </message>
    <message>
        <source>Брокер MQTT (mqtt:// или mqtts://):</source>
        <translation>MQTT broker (mqtt:// or mqtts://):</translation>
    </message>
    <message>
        <source>Пользователь брокера:</source>
        <translation>Broker user:</translation>
    </message>
    <message>
        <source>Файл с паролем брокера:</source>
        <translation>Broker password file:</translation>
    </message>
    <message>
        <source>Файл сертификата CA:</source>
        <translation>CA certificate file:</translation>
    </message>
    <message>
        <source>Отключить центральный пульт</source>
        <translation>Turn the central console off</translation>
    </message>
    <message>
        <source>Забыть брокер и снова открывать программу как монитор объекта</source>
        <translation>Forget the broker and open the program as a site monitor again</translation>
    </message>
</context>
<context>
    <name>CentralWindow</name>
    <message>
        <source>Центральный пульт</source>
        <translation>Central console</translation>
    </message>
    <message>
        <source>Найти объект</source>
        <translation>Find a site</translation>
    </message>
    <message>
        <source>Программа</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>Команды</source>
        <translation>Commands</translation>
    </message>
    <message>
        <source>Справка</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Центральный пульт…</source>
        <translation>Central console…</translation>
    </message>
    <message>
        <source>Брокер центрального пульта, или снова монитор объекта</source>
        <translation>The central console&apos;s broker, or back to a site monitor</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Выход из программы</source>
        <translation>Quit the program</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>Квитировать</source>
        <translation>Acknowledge</translation>
    </message>
    <message>
        <source>Квитировать все тревоги: звук смолкнет до новой тревоги</source>
        <translation>Acknowledge all alarms: the sound stops until the next alarm</translation>
    </message>
    <message>
        <source>F2</source>
        <translation>F2</translation>
    </message>
    <message>
        <source>Сбросить прибор объекта…</source>
        <translation>Reset a device of the site…</translation>
    </message>
    <message>
        <source>Отправить сброс одному прибору выбранного объекта</source>
        <translation>Send a reset to one device of the selected site</translation>
    </message>
    <message>
        <source>Сбросить все приборы объекта</source>
        <translation>Reset every device of the site</translation>
    </message>
    <message>
        <source>Отправить сброс всем приборам выбранного объекта</source>
        <translation>Send a reset to every device of the selected site</translation>
    </message>
    <message>
        <source>Условные обозначения</source>
        <translation>Legend</translation>
    </message>
    <message>
        <source>Показать условные обозначения состояний приборов</source>
        <translation>Show the legend of the device states</translation>
    </message>
    <message>
        <source>F1</source>
        <translation>F1</translation>
    </message>
    <message>
        <source>Активные тревоги</source>
        <translation>Active alarms</translation>
    </message>
    <message>
        <source>Звук тревог выключен</source>
        <translation>Alarm sound off</translation>
    </message>
    <message>
        <source>Центральный пульт не подключён: %1. Исправьте настройки: Программа → Центральный пульт…</source>
        <translation>The central console is not connected: %1. Correct the settings: Program → Central console…</translation>
    </message>
    <message>
        <source>Центральный пульт не запустился: %1</source>
        <translation>The central console did not start: %1</translation>
    </message>
    <message>
        <source>Закрытие программы</source>
        <translation>Closing the program</translation>
    </message>
    <message>
        <source>Неквитированных тревог: %1. После закрытия программы за объектами никто не следит.</source>
        <translation>Unacknowledged alarms: %1. Once the program is closed, nobody watches the sites.</translation>
    </message>
    <message>
        <source>Брокер: подключение…</source>
        <translation>Broker: connecting…</translation>
    </message>
    <message>
        <source>Брокер: подключено</source>
        <translation>Broker: connected</translation>
    </message>
    <message>
        <source>Брокер: нет связи</source>
        <translation>Broker: no connection</translation>
    </message>
    <message>
        <source>Неквитированных тревог: </source>
        <translation>Unacknowledged alarms: </translation>
    </message>
    <message>
        <source>Объект %1: команда «%2» выполнена</source>
        <translation>Site %1: command “%2” carried out</translation>
    </message>
    <message>
        <source>Объект %1: команда «%2» отклонена: %3</source>
        <translation>Site %1: command “%2” refused: %3</translation>
    </message>
    <message>
        <source>Сброс прибора</source>
        <translation>Device reset</translation>
    </message>
    <message>
        <source>Объект %1, адрес прибора:</source>
        <translation>Site %1, the device&apos;s address:</translation>
    </message>
    <message>
        <source>Новые настройки брокера действуют со следующего запуска программы.</source>
        <translation>The new broker settings take effect at the next start of the program.</translation>
    </message>
</context>
<context>
    <name>ConnectDialog</name>
    <message>
        <source>Подключение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Порт:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>Обновить список портов</source>
        <translation>Refresh the list of ports</translation>
    </message>
    <message>
        <source>Протокол системы:</source>
        <translation>System protocol:</translation>
    </message>
    <message>
        <source>Стандартный</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Расширенный</source>
        <translation>Extended</translation>
    </message>
    <message>
        <source>Преобразователь USB-RS485 не обнаружен.</source>
        <translation>No USB-RS485 converter found.</translation>
    </message>
    <message>
        <source>Преобразователь USB-RS485 подключён к порту </source>
        <translation>USB-RS485 converter connected to port </translation>
    </message>
</context>
<context>
    <name>HistoryDialog</name>
    <message>
        <source>История событий</source>
        <translation>Event history</translation>
    </message>
    <message>
        <source>Отбор</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>с</source>
        <translation>from</translation>
    </message>
    <message>
        <source>dd.MM.yyyy HH:mm</source>
        <translation>dd.MM.yyyy HH:mm</translation>
    </message>
    <message>
        <source>по</source>
        <translation>to</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>все</source>
        <translation>all</translation>
    </message>
    <message>
        <source>Событие</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>Текст</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Сохранить в CSV…</source>
        <translation>Save as CSV…</translation>
    </message>
    <message>
        <source>Сохранить в PDF…</source>
        <translation>Save as PDF…</translation>
    </message>
    <message>
        <source>Печать…</source>
        <translation>Print…</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Журнал не открыт: </source>
        <translation>The journal is not open: </translation>
    </message>
    <message>
        <source>с %1 по %2</source>
        <translation>from %1 to %2</translation>
    </message>
    <message>
        <source>с %1</source>
        <translation>from %1</translation>
    </message>
    <message>
        <source>по %1</source>
        <translation>to %1</translation>
    </message>
    <message>
        <source>весь журнал</source>
        <translation>the whole journal</translation>
    </message>
    <message>
        <source>Журнал событий системы «Зорвел»</source>
        <translation>Event journal of the Zorvel system</translation>
    </message>
    <message>
        <source>Порт: </source>
        <translation>Port: </translation>
    </message>
    <message>
        <source>не указан</source>
        <translation>not given</translation>
    </message>
    <message>
        <source>Период: </source>
        <translation>Period: </translation>
    </message>
    <message>
        <source>адрес %1</source>
        <translation>address %1</translation>
    </message>
    <message>
        <source>событие «%1»</source>
        <translation>event &quot;%1&quot;</translation>
    </message>
    <message>
        <source>текст «%1»</source>
        <translation>text &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Отбор: </source>
        <translation>Filter: </translation>
    </message>
    <message>
        <source>Отчёт составлен </source>
        <translation>Report made </translation>
    </message>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Страница %1</source>
        <translation>Page %1</translation>
    </message>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Файлы CSV (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>Невозможно сохранить журнал в файл </source>
        <translation>Cannot save the journal to the file </translation>
    </message>
    <message>
        <source>Файлы PDF (*.pdf)</source>
        <translation>PDF files (*.pdf)</translation>
    </message>
    <message>
        <source>Невозможно сохранить отчёт в файл </source>
        <translation>Cannot save the report to the file </translation>
    </message>
    <message>
        <source>Отчёт не напечатан</source>
        <translation>The report was not printed</translation>
    </message>
    <message>
        <source>Объект</source>
        <translation>Site</translation>
    </message>
    <message>
        <source>Все объекты</source>
        <translation>All sites</translation>
    </message>
    <message>
        <source>объект «%1»</source>
        <translation>site &quot;%1&quot;</translation>
    </message>
</context>
<context>
    <name>HistoryModel</name>
    <message>
        <source>Шлейф</source>
        <translation>Loop</translation>
    </message>
    <message>
        <source>Линия</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>Тампер</source>
        <translation>Tamper</translation>
    </message>
    <message>
        <source>Неисправность выходов</source>
        <translation>Outputs failure</translation>
    </message>
    <message>
        <source>Питание</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>Ошибки связи</source>
        <translation>Communication errors</translation>
    </message>
    <message>
        <source>Обнаружен прибор</source>
        <translation>Device found</translation>
    </message>
    <message>
        <source>Прибор не отвечает</source>
        <translation>Device not responding</translation>
    </message>
    <message>
        <source>Несоответствие протокола</source>
        <translation>Protocol mismatch</translation>
    </message>
    <message>
        <source>Сброс от прибора</source>
        <translation>Reset from the device</translation>
    </message>
    <message>
        <source>Тип прибора</source>
        <translation>Device type</translation>
    </message>
    <message>
        <source>Команда</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>Ответ</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>Сообщение программы</source>
        <translation>Program message</translation>
    </message>
    <message>
        <source>Нет связи</source>
        <translation>No connection</translation>
    </message>
    <message>
        <source>Подтверждение</source>
        <translation>Acknowledgement</translation>
    </message>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Событие</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>Текст</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Связь восстановлена</source>
        <translation>Connection restored</translation>
    </message>
    <message>
        <source>Объект</source>
        <translation>Site</translation>
    </message>
</context>
<context>
    <name>LegendDialog</name>
    <message>
        <source>Условные обозначения</source>
        <translation>Legend</translation>
    </message>
    <message>
        <source>Шлейф</source>
        <translation>Loop</translation>
    </message>
    <message>
        <source>норма</source>
        <translation>normal</translation>
    </message>
    <message>
        <source>неисправность</source>
        <translation>fault</translation>
    </message>
    <message>
        <source>обрыв</source>
        <translation>open circuit</translation>
    </message>
    <message>
        <source>короткое замыкание</source>
        <translation>short circuit</translation>
    </message>
    <message>
        <source>внимание</source>
        <translation>attention</translation>
    </message>
    <message>
        <source>пожар</source>
        <translation>fire</translation>
    </message>
    <message>
        <source>сработал</source>
        <translation>triggered</translation>
    </message>
    <message>
        <source>блокировка</source>
        <translation>blocked</translation>
    </message>
    <message>
        <source>включение</source>
        <translation>switching on</translation>
    </message>
    <message>
        <source>отключён</source>
        <translation>disabled</translation>
    </message>
    <message>
        <source>Прибор (весь столбец)</source>
        <translation>Device (the whole column)</translation>
    </message>
    <message>
        <source>не отвечает или не опрашивается</source>
        <translation>not responding or not polled</translation>
    </message>
    <message>
        <source>другой вариант протокола</source>
        <translation>other protocol variant</translation>
    </message>
    <message>
        <source>Линия сигнализации</source>
        <translation>Signal line</translation>
    </message>
    <message>
        <source>неисправность          </source>
        <translation>fault          </translation>
    </message>
    <message>
        <source>сработала</source>
        <translation>triggered</translation>
    </message>
    <message>
        <source>Тампер</source>
        <translation>Tamper</translation>
    </message>
    <message>
        <source>нажат</source>
        <translation>pressed</translation>
    </message>
    <message>
        <source>отпущен</source>
        <translation>released</translation>
    </message>
    <message>
        <source>Выходы с контролем</source>
        <translation>Monitored outputs</translation>
    </message>
    <message>
        <source>Ошибки связи</source>
        <translation>Communication errors</translation>
    </message>
    <message>
        <source>нет ошибок</source>
        <translation>no errors</translation>
    </message>
    <message>
        <source>ошибки связи</source>
        <translation>communication errors</translation>
    </message>
    <message>
        <source>Напряжение питания</source>
        <translation>Supply voltage</translation>
    </message>
    <message>
        <source>Пурпурный цвет: шлейф отключён, прибор другого варианта протокола (весь столбец) или ошибки связи.</source>
        <translation>Magenta: a disabled loop, a device of the other protocol variant (the whole column) or communication errors.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>MQTT: не подключено</source>
        <translation>MQTT: not connected</translation>
    </message>
    <message>
        <source>MQTT: подключено</source>
        <translation>MQTT: connected</translation>
    </message>
    <message>
        <source>MQTT: нет связи с брокером</source>
        <translation>MQTT: no connection to the broker</translation>
    </message>
    <message>
        <source>Программа</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>Команды</source>
        <translation>Commands</translation>
    </message>
    <message>
        <source>Журнал</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Справка</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>toolBar</source>
        <translation>toolBar</translation>
    </message>
    <message>
        <source>Подключиться</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Ctrl+N</source>
        <translation>Ctrl+N</translation>
    </message>
    <message>
        <source>Отключиться</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Ctrl+D</source>
        <translation>Ctrl+D</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Выход из программы</source>
        <translation>Quit the program</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>Запустить</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Запустить опрос</source>
        <translation>Start polling</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>Остановить</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Остановить опрос</source>
        <translation>Stop polling</translation>
    </message>
    <message>
        <source>Ctrl+T</source>
        <translation>Ctrl+T</translation>
    </message>
    <message>
        <source>Отправить команду</source>
        <translation>Send a command</translation>
    </message>
    <message>
        <source>Ctrl+K</source>
        <translation>Ctrl+K</translation>
    </message>
    <message>
        <source>Перезапустить</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>Перезапустить опрос, сбросив все приборы</source>
        <translation>Restart polling, resetting all devices</translation>
    </message>
    <message>
        <source>Ctrl+X</source>
        <translation>Ctrl+X</translation>
    </message>
    <message>
        <source>Условные обозначения</source>
        <translation>Legend</translation>
    </message>
    <message>
        <source>Показать условные обозначения состояний приборов</source>
        <translation>Show the legend of the device states</translation>
    </message>
    <message>
        <source>F1</source>
        <translation>F1</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Настройки программы</source>
        <translation>Program options</translation>
    </message>
    <message>
        <source>Ctrl+O</source>
        <translation>Ctrl+O</translation>
    </message>
    <message>
        <source>Отправить сброс всем приборам</source>
        <translation>Send a reset to all devices</translation>
    </message>
    <message>
        <source>Ctrl+R</source>
        <translation>Ctrl+R</translation>
    </message>
    <message>
        <source>Квитировать</source>
        <translation>Acknowledge</translation>
    </message>
    <message>
        <source>Квитировать все тревоги: звук смолкнет до новой тревоги</source>
        <translation>Acknowledge all alarms: the sound stops until the next alarm</translation>
    </message>
    <message>
        <source>F2</source>
        <translation>F2</translation>
    </message>
    <message>
        <source>Приостановить</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Приостановить опрос</source>
        <translation>Pause polling</translation>
    </message>
    <message>
        <source>Ctrl+P</source>
        <translation>Ctrl+P</translation>
    </message>
    <message>
        <source>Возобновить</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>Возобновить опрос</source>
        <translation>Resume polling</translation>
    </message>
    <message>
        <source>Ctrl+U</source>
        <translation>Ctrl+U</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Очистить журнал</source>
        <translation>Clear the log</translation>
    </message>
    <message>
        <source>Ctrl+L</source>
        <translation>Ctrl+L</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Сохранить в файл</source>
        <translation>Save to file</translation>
    </message>
    <message>
        <source>Сохранить журнал в файл</source>
        <translation>Save the log to a file</translation>
    </message>
    <message>
        <source>История событий…</source>
        <translation>Event history…</translation>
    </message>
    <message>
        <source>История событий из журнала</source>
        <translation>The history of events from the journal</translation>
    </message>
    <message>
        <source>Ctrl+H</source>
        <translation>Ctrl+H</translation>
    </message>
    <message>
        <source>порт: -</source>
        <translation>port: -</translation>
    </message>
    <message>
        <source>протокол: -</source>
        <translation>protocol: -</translation>
    </message>
    <message>
        <source>адрес: -</source>
        <translation>address: -</translation>
    </message>
    <message>
        <source>адрес: </source>
        <translation>address: </translation>
    </message>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Нет связи с преобразователем USB-RS485.</source>
        <translation>No connection to the USB-RS485 converter.</translation>
    </message>
    <message>
        <source>Ошибка при открытии порта </source>
        <translation>Error opening the port </translation>
    </message>
    <message>
        <source>порт: </source>
        <translation>port: </translation>
    </message>
    <message>
        <source>протокол: расширенный</source>
        <translation>protocol: extended</translation>
    </message>
    <message>
        <source>протокол: стандартный</source>
        <translation>protocol: standard</translation>
    </message>
    <message>
        <source>Текстовые файлы (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>Невозможно открыть файл для записи</source>
        <translation>Cannot open the file for writing</translation>
    </message>
    <message>
        <source>Опрос</source>
        <translation>Polling</translation>
    </message>
    <message>
        <source>Звук тревог выключен</source>
        <translation>Alarm sound off</translation>
    </message>
    <message>
        <source>Активные тревоги</source>
        <translation>Active alarms</translation>
    </message>
    <message>
        <source>Неквитированных тревог: </source>
        <translation>Unacknowledged alarms: </translation>
    </message>
    <message>
        <source>Ожидание преобразователя USB-RS485: </source>
        <translation>Waiting for the USB-RS485 converter: </translation>
    </message>
    <message>
        <source>Закрытие программы</source>
        <translation>Closing the program</translation>
    </message>
    <message>
        <source>Журнал событий недоступен, событий не записано: %1. После закрытия программы они будут потеряны.</source>
        <translation>The event journal is unavailable, events not written: %1. They will be lost when the program closes.</translation>
    </message>
    <message>
        <source>Сохранить в файл…</source>
        <translation>Save to a file…</translation>
    </message>
    <message>
        <source>Закрыть без сохранения</source>
        <translation>Close without saving</translation>
    </message>
    <message>
        <source>Не закрывать</source>
        <translation>Do not close</translation>
    </message>
    <message>
        <source>Журнал недоступен, событий в памяти: </source>
        <translation>Journal unavailable, events in memory: </translation>
    </message>
    <message>
        <source>Неквитированных тревог: %1. После закрытия программы за установкой никто не следит.</source>
        <translation>Unacknowledged alarms: %1. Once the program is closed, nobody watches the installation.</translation>
    </message>
    <message>
        <source>Закрыть программу</source>
        <translation>Close the program</translation>
    </message>
    <message>
        <source>Продолжить наблюдение</source>
        <translation>Keep watching</translation>
    </message>
    <message>
        <source>Звук тревог недоступен, вместо него звонок</source>
        <translation>Alarm sound unavailable, the bell rings instead</translation>
    </message>
    <message>
        <source>Центральный пульт…</source>
        <translation>Central console…</translation>
    </message>
    <message>
        <source>Следить за всеми объектами на брокере MQTT вместо этой установки</source>
        <translation>Watch every site on an MQTT broker instead of this installation</translation>
    </message>
</context>
<context>
    <name>NewCommandDialog</name>
    <message>
        <source>Команда</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>Адрес прибора:</source>
        <translation>Device address:</translation>
    </message>
    <message>
        <source>Всем приборам</source>
        <translation>All devices</translation>
    </message>
    <message>
        <source>Системные команды</source>
        <translation>System commands</translation>
    </message>
    <message>
        <source>Сброс</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Отмена тревоги</source>
        <translation>Cancel alarm</translation>
    </message>
    <message>
        <source>Управление шлейфами</source>
        <translation>Loop control</translation>
    </message>
    <message>
        <source>Шлейф 1</source>
        <translation>Loop 1</translation>
    </message>
    <message>
        <source>Вкл.</source>
        <translation>On</translation>
    </message>
    <message>
        <source>Выкл.</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>Шлейф 2</source>
        <translation>Loop 2</translation>
    </message>
    <message>
        <source>Групповые команды</source>
        <translation>Group commands</translation>
    </message>
    <message>
        <source>Команда 0</source>
        <translation>Command 0</translation>
    </message>
    <message>
        <source>Команда 1</source>
        <translation>Command 1</translation>
    </message>
    <message>
        <source>Команда 2</source>
        <translation>Command 2</translation>
    </message>
    <message>
        <source>Команда 3</source>
        <translation>Command 3</translation>
    </message>
    <message>
        <source>Команда 4</source>
        <translation>Command 4</translation>
    </message>
    <message>
        <source>Команда 5</source>
        <translation>Command 5</translation>
    </message>
    <message>
        <source>Команда 6</source>
        <translation>Command 6</translation>
    </message>
    <message>
        <source>Команда 7</source>
        <translation>Command 7</translation>
    </message>
    <message>
        <source>Управление выходами</source>
        <translation>Output control</translation>
    </message>
    <message>
        <source>Выход 1</source>
        <translation>Output 1</translation>
    </message>
    <message>
        <source>Выход 2</source>
        <translation>Output 2</translation>
    </message>
    <message>
        <source>Выход 3</source>
        <translation>Output 3</translation>
    </message>
    <message>
        <source>Выход 4</source>
        <translation>Output 4</translation>
    </message>
    <message>
        <source>Выход 5</source>
        <translation>Output 5</translation>
    </message>
    <message>
        <source>Выход 6</source>
        <translation>Output 6</translation>
    </message>
    <message>
        <source>Выход 7</source>
        <translation>Output 7</translation>
    </message>
    <message>
        <source>Выход 8</source>
        <translation>Output 8</translation>
    </message>
    <message>
        <source>Отправить</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>OldCommandDialog</name>
    <message>
        <source>Отправка команды</source>
        <translation>Send a command</translation>
    </message>
    <message>
        <source>Адрес прибора:</source>
        <translation>Device address:</translation>
    </message>
    <message>
        <source>Всем приборам</source>
        <translation>All devices</translation>
    </message>
    <message>
        <source>Системные команды</source>
        <translation>System commands</translation>
    </message>
    <message>
        <source>Сброс</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>&quot;Пожар&quot;</source>
        <translation>&quot;Fire&quot;</translation>
    </message>
    <message>
        <source>Включить оборудование</source>
        <translation>Switch the equipment on</translation>
    </message>
    <message>
        <source>Включить выходы 1 и 2</source>
        <translation>Switch outputs 1 and 2 on</translation>
    </message>
    <message>
        <source>Отправить</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Оповещение</source>
        <translation>Reporting</translation>
    </message>
    <message>
        <source>Брокер MQTT (mqtt:// или mqtts://):</source>
        <translation>MQTT broker (mqtt:// or mqtts://):</translation>
    </message>
    <message>
        <source>Имя объекта:</source>
        <translation>Site name:</translation>
    </message>
    <message>
        <source>Пользователь брокера:</source>
        <translation>Broker user:</translation>
    </message>
    <message>
        <source>Файл с паролем брокера:</source>
        <translation>Broker password file:</translation>
    </message>
    <message>
        <source>Файл сертификата CA:</source>
        <translation>CA certificate file:</translation>
    </message>
    <message>
        <source>Выполнять команды с брокера (сброс, квитирование)</source>
        <translation>Obey commands from the broker (reset, acknowledge)</translation>
    </message>
    <message>
        <source>Программа оповещения:</source>
        <translation>Alert program:</translation>
    </message>
    <message>
        <source>Время на программу, с:</source>
        <translation>Alert program time limit, s:</translation>
    </message>
    <message>
        <source>Действует сразу, если нет подключения к установке, иначе со следующего подключения.</source>
        <translation>Takes effect at once when not connected, otherwise at the next connection.</translation>
    </message>
    <message>
        <source>Настройки программы</source>
        <translation>Program options</translation>
    </message>
    <message>
        <source>Система</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Опрашивать только обнаруженные приборы (быстрый опрос)</source>
        <translation>Poll only the devices found (fast polling)</translation>
    </message>
    <message>
        <source>Опрашивать все адреса</source>
        <translation>Poll all addresses</translation>
    </message>
    <message>
        <source>Сброс системы при получении сброса от прибора</source>
        <translation>Reset the system when a device reports a reset</translation>
    </message>
    <message>
        <source>Внешний вид</source>
        <translation>Appearance</translation>
    </message>
    <message>
        <source>Компактный внешний вид (для EeePC)</source>
        <translation>Compact view (for EeePC)</translation>
    </message>
    <message>
        <source>Тревоги</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <source>Выключить звук</source>
        <translation>Sound off</translation>
    </message>
    <message>
        <source>Дополнительные настройки</source>
        <translation>Advanced options</translation>
    </message>
    <message>
        <source>Выводить длинные ответы в виде байтов</source>
        <translation>Show long answers as bytes</translation>
    </message>
    <message>
        <source>Выводить команды в виде байтов</source>
        <translation>Show commands as bytes</translation>
    </message>
    <message>
        <source>Игнорировать однократное пропадание связи</source>
        <translation>Ignore a single loss of communication</translation>
    </message>
    <message>
        <source>Как в системе</source>
        <translation>As in the system</translation>
    </message>
    <message>
        <source>Русский</source>
        <translation>Russian</translation>
    </message>
    <message>
        <source>Английский</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Язык сменится при следующем запуске программы.</source>
        <translation>The language changes at the next start of the program.</translation>
    </message>
    <message>
        <source>Язык интерфейса:</source>
        <translation>Interface language:</translation>
    </message>
    <message>
        <source>Запуск и связь</source>
        <translation>Start-up and connection</translation>
    </message>
    <message>
        <source>Подключаться при запуске</source>
        <translation>Connect at start-up</translation>
    </message>
    <message>
        <source>Запускать свёрнутым в трей</source>
        <translation>Start minimised to the tray</translation>
    </message>
    <message>
        <source>Восстанавливать связь при возвращении преобразователя</source>
        <translation>Reconnect when the converter comes back</translation>
    </message>
    <message>
        <source>Проверить звук</source>
        <translation>Test the sound</translation>
    </message>
    <message>
        <source>Сначала квитируйте тревоги</source>
        <translation>Acknowledge the alarms first</translation>
    </message>
</context>
<context>
    <name>ProgramInfo</name>
    <message>
        <source>Монитор системы «Зорвел»</source>
        <translation>Zorvel System Monitor</translation>
    </message>
</context>
<context>
    <name>QAboutDialog</name>
    <message>
        <source>Сайт: </source>
        <translation>Website: </translation>
    </message>
    <message>
        <source>; E-mail: </source>
        <translation>; E-mail: </translation>
    </message>
    <message>
        <source>Данная программа использует Qt версии </source>
        <translation>This program uses Qt version </translation>
    </message>
    <message>
        <source>Copyright (C) 2019 The Qt Company Ltd.</source>
        <translation>Copyright (C) 2019 The Qt Company Ltd.</translation>
    </message>
    <message>
        <source>Указанное программное обеспечение, его распространение, модификация и использование подпадают под действие положений лицензии GNU Lesser General Public License Version 3, полный текст которой представлен в файле </source>
        <translation>This software, its distribution, modification and use are subject to the GNU Lesser General Public License Version 3, whose full text is in the file </translation>
    </message>
    <message>
        <source>, расположенном в установочной директории, а также по адресу </source>
        <translation> in the installation folder, and at </translation>
    </message>
    <message>
        <source>Программа осуществляет опрос приборов и отображает состояние системы «Зорвел».</source>
        <translation>The program polls the devices and shows the state of the Zorvel system.</translation>
    </message>
    <message>
        <source>© 2026 Brennor</source>
        <translation>© 2026 Brennor</translation>
    </message>
    <message>
        <source>Посмотреть текст лицензионного соглашения</source>
        <translation>View the licence agreement</translation>
    </message>
</context>
<context>
    <name>QAboutForm</name>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Третьи стороны</source>
        <translation>Third parties</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>SiteListModel</name>
    <message>
        <source>на связи</source>
        <translation>on line</translation>
    </message>
    <message>
        <source>нет связи</source>
        <translation>off line</translation>
    </message>
    <message>
        <source>подключён</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>потерян</source>
        <translation>lost</translation>
    </message>
    <message>
        <source>норма</source>
        <translation>normal</translation>
    </message>
    <message>
        <source>Объект</source>
        <translation>Site</translation>
    </message>
    <message>
        <source>Связь с объектом</source>
        <translation>Site link</translation>
    </message>
    <message>
        <source>Преобразователь</source>
        <translation>Converter</translation>
    </message>
    <message>
        <source>Приборов</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Неквитировано</source>
        <translation>Unacknowledged</translation>
    </message>
    <message>
        <source>Последнее событие</source>
        <translation>Last event</translation>
    </message>
</context>
<context>
    <name>SystemStateView</name>
    <message>
        <source>Шлейф 1</source>
        <translation>Loop 1</translation>
    </message>
    <message>
        <source>Шлейф 2</source>
        <translation>Loop 2</translation>
    </message>
    <message>
        <source>Линия сигнализации 3</source>
        <translation>Signal line 3</translation>
    </message>
    <message>
        <source>Линия сигнализации 4</source>
        <translation>Signal line 4</translation>
    </message>
    <message>
        <source>Тампер</source>
        <translation>Tamper</translation>
    </message>
    <message>
        <source>Выходы с контролем</source>
        <translation>Monitored outputs</translation>
    </message>
    <message>
        <source>Напряжение питания</source>
        <translation>Supply voltage</translation>
    </message>
    <message>
        <source>Ошибки связи</source>
        <translation>Communication errors</translation>
    </message>
    <message>
        <source>отпущен</source>
        <translation>released</translation>
    </message>
    <message>
        <source>нажат</source>
        <translation>pressed</translation>
    </message>
    <message>
        <source>неисправность</source>
        <translation>fault</translation>
    </message>
    <message>
        <source>норма</source>
        <translation>normal</translation>
    </message>
    <message>
        <source>плохое напряжение питания</source>
        <translation>bad supply voltage</translation>
    </message>
    <message>
        <source>ошибки связи</source>
        <translation>communication errors</translation>
    </message>
    <message>
        <source>нет ошибок</source>
        <translation>no errors</translation>
    </message>
    <message>
        <source>несоответствие протокола</source>
        <translation>protocol mismatch</translation>
    </message>
    <message>
        <source>обрыв</source>
        <translation>open circuit</translation>
    </message>
    <message>
        <source>короткое замыкание</source>
        <translation>short circuit</translation>
    </message>
    <message>
        <source>внимание</source>
        <translation>attention</translation>
    </message>
    <message>
        <source>пожар</source>
        <translation>fire</translation>
    </message>
    <message>
        <source>сработал</source>
        <translation>triggered</translation>
    </message>
    <message>
        <source>блокировка</source>
        <translation>blocked</translation>
    </message>
    <message>
        <source>включение</source>
        <translation>switching on</translation>
    </message>
    <message>
        <source>отключён</source>
        <translation>disabled</translation>
    </message>
    <message>
        <source>сработала</source>
        <translation>triggered</translation>
    </message>
</context>
</TS>
