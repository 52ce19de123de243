#pragma once

#include <string_view>

// The documentation of the listed commands, exactly as the pages' typed bindings show it: each
// line keeps the blank after the comment marker; lines are joined by "\n".
namespace merivane::commands::rows::docs {

inline constexpr std::string_view analytics_set_telegram_status =
    " Окно мессенджера сообщает статус телеграма: нативная сторона сама его не видит.";
inline constexpr std::string_view clipboard_read =
    " Читает текст и JSON канваса.";
inline constexpr std::string_view create_browser_tab =
    " Создаёт вкладку в CEF-профиле `profile_id`. `context_id` — контекст, за\n"
    " которым числятся вкладка и её загрузки; у служебных вкладок (мессенджер,\n"
    " окно входа) его нет. false = вкладка уже существует (или идёт выход).";
inline constexpr std::string_view switch_context_cef_profile =
    " Сохраняет профиль контекста в БД и закрывает вкладки старого профиля.\n"
    " Загрузки продолжаются в старом профиле; вкладки автоматически не открываются.";
inline constexpr std::string_view switch_context_profile =
    " Переводит контекст на CEF-профиль `profile_id`: закрывает его вкладки,\n"
    " открытые в других профилях, и возвращает их скролл для персиста. Резолвится,\n"
    " когда id закрытых вкладок освобождены и их можно пересоздать в новом\n"
    " профиле. Повторный вызов безопасен; вкладки с активными загрузками\n"
    " докачивают в фоне в старом профиле.";
inline constexpr std::string_view close_context_tabs =
    " Закрывает все вкладки контекста и возвращает их скролл для персиста.\n"
    " Резолвится, когда id закрытых вкладок освобождены.";
inline constexpr std::string_view hide_browser_tabs =
    " Прячет вкладки контекста при выходе из него, возвращая их скролл для\n"
    " персиста (зеркало close_browser_tabs). Вкладки остаются живыми в LRU-кеше —\n"
    " кто из них умрёт, решает лимит (tab_suspension), поэтому недавние контексты\n"
    " открываются мгновенно.";
inline constexpr std::string_view format_browser_urls =
    " Один вызов обслуживает и адресную строку, и список поисковых подсказок.";
inline constexpr std::string_view new_download =
    " Скачивает url в фоне: куки берутся из CEF-профиля `profile_id`, файл\n"
    " ложится в папку загрузок контекста `context_id`.";
inline constexpr std::string_view pick_and_import_passwords_csv =
    " Конфликты: событие PasswordImportConflictsEvent, ответ — resolve_password_import_conflicts.\n"
    " None — файл не выбран: диалог закрыли или он не открылся (файловый диалог эти два случая не различает).\n"
    " Итог импорта, кроме отмены, уходит уведомлением.";
inline constexpr std::string_view take_launch_notification_route =
    " Маршрут, которым приложение подняли с нуля. Отдаётся один раз — фронт зовёт его, когда\n"
    " готов навигировать, а не когда смонтировался";
inline constexpr std::string_view agent_pick_attachments =
    " Открывает системный диалог выбора файлов и возвращает непрозрачные id —\n"
    " сами пути на фронтенд не попадают. Доступно только окну `agent`: это не\n"
    " полноценная ACL-изоляция команды (фреймворк не гейтит кастомные команды через\n"
    " capabilities), а defense-in-depth поверх основной гарантии — того, что\n"
    " путь в принципе не пройдёт дальше без предъявления валидного id.";
inline constexpr std::string_view agent_register_attachment_paths =
    " Регистрирует пути, уже выбранные пользователем в файловом браузере или на\n"
    " холсте (\"Спросить у ИИ\" по selection/группе), тем же способом, что и\n"
    " системный диалог: сами пути остаются на бэкенде, наружу уходят только\n"
    " непрозрачные id. Расширяет доверенную границу с \"только OS-диалог\" до \"любой\n"
    " путь, который первым делом показал пользователю сам файловый браузер или\n"
    " холст\" — риск тот же, что и раньше (испорченный/скомпрометированный фронтенд\n"
    " теоретически может передать произвольную строку), но не выше: тем же самым\n"
    " риском уже была OS-диалоговая ветка, а здесь путь как минимум должен вести к\n"
    " реально существующему файлу. Доступно только окну `main` — там живут и\n"
    " файловый браузер (через relay-событие), и холст.\n"
    "\n"
    " Регистрируем сразу под `AGENT_WINDOW_LABEL`, а не под вызвавшим окном:\n"
    " `resolve()` проверяет window_label вызывающего на момент отправки чата, а\n"
    " отправка всегда происходит из окна агента, а не из окна, где путь был выбран.";
inline constexpr std::string_view retire_context_file_sync =
    " Запрещает новые sync-job контекста и ждёт завершения текущей перед удалением файлов.";
inline constexpr std::string_view list_privacy_permissions =
    " Разрешения, которые стоит показать пользователю. Разрешения, о которых\n"
    " пользователя ещё не спрашивали, пропускаются.";
inline constexpr std::string_view open_privacy_settings =
    " Открывает раздел системных настроек. Принимает вид разрешения, а не URL,\n"
    " чтобы через команду нельзя было открыть произвольную ссылку.";
inline constexpr std::string_view privacy_permission_for_path =
    " Раздел настроек, в котором включается доступ к пути, если ОС запретила его\n"
    " чтение (код 504). `null`, если такого раздела нет.";
inline constexpr std::string_view sleep =
    " Перевести систему в спящий режим.\n"
    "\n"
    " - `hibernate = false` — обычный \"сон\" (Suspend).\n"
    " - `hibernate = true` — гибернация (Hibernate).";
inline constexpr std::string_view raise_window_level =
    " Поднимает окно и переутверждает слои привязок. Поверх чужих приложений\n"
    " ничего не висит: обе ОС держат окна на обычном уровне (macOS normal-level,\n"
    " Windows — veto-схема без TOPMOST, см. plugins/window/zorder).";
inline constexpr std::string_view reveal_main_window =
    " Разворачивает main и делает его активным.\n"
    " - Windows: при отказе - повтор после закрытия миниатюры панели задач\n"
    " - macOS и Linux: штатная активация окна";
inline constexpr std::string_view show_window_without_focus =
    " Показывает окно, не отдавая ему фокус";
inline constexpr std::string_view attach_window_to_parent =
    " Привязывает окно `label` к окну-родителю `parent_label`.\n"
    " `layer` — логический z-order слой среди child-окон одного parent.";
inline constexpr std::string_view present_attached_window =
    " Parent-relative logical bounds + native attach + non-activating show are\n"
    " applied in one main-thread turn. Any failure leaves the child concealed.";
inline constexpr std::string_view get_active_window_label =
    " Получить label активного окна:\n"
    " - Окно считается активным, если активная принадлежащая ему CEF-вкладка.\n"
    " - Получаем ничто, если приложение не активно";
inline constexpr std::string_view get_crash_dumps_enabled =
    " `true`, если подключ LocalDumps есть и `DumpFolder` указывает в наш каталог.";
inline constexpr std::string_view set_crash_dumps_enabled =
    " Создаёт или удаляет подключ LocalDumps; возвращает состояние, перечитанное из реестра.\n"
    "\n"
    " Отказ в окне UAC — не ошибка: возвращается прежнее состояние.";

} // namespace merivane::commands::rows::docs
