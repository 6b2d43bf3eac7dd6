/*
 * Holds the reply texts as compile-time constants, shared by the code that refuses a request. The
 * backup reader returns some of them as its reason for refusal, and the HTTP layer picks others by
 * status code for errors the library raises itself. Limits are written out inside the texts, so a
 * changed limit means changing the sentence as well.
 */
#pragma once
// Every text the server answers with, in one place.
#include <string_view>

namespace tessary::server::msg {

inline constexpr std::string_view kBadJson = "请求内容不是有效的 JSON";
inline constexpr std::string_view kBadRequest = "请求格式无效";
inline constexpr std::string_view kNotFound = "接口不存在";
inline constexpr std::string_view kMethodNotAllowed = "请求方法不被允许";
inline constexpr std::string_view kTooLarge = "上传内容超过服务器允许的大小";
// Also the fallback in message_for_status() for statuses without a text of their own.
inline constexpr std::string_view kInternal = "服务器内部错误，请稍后重试";
inline constexpr std::string_view kUnavailable = "同步服务器暂时不可用，请稍后重试";

inline constexpr std::string_view kAuthExpired = "登录已过期，请重新登录";
inline constexpr std::string_view kWrongLogin = "账号或密码错误";
inline constexpr std::string_view kLoginMissing = "请输入账号和密码";
// {minutes} is a literal part of this constant, so the number has to be put in before the text is
// sent.
inline constexpr std::string_view kTooManyAttempts = "尝试次数过多，请 {minutes} 分钟后再试";
inline constexpr std::string_view kRegistrationClosed = "该服务器已关闭新用户注册";
inline constexpr std::string_view kUsernameInvalid = "账号不能为空，不超过 64 个字符，且不含控制字符";
inline constexpr std::string_view kUsernameTaken = "该账号已被注册";
inline constexpr std::string_view kEmailTaken = "该邮箱已被其他账号使用";
inline constexpr std::string_view kPhoneTaken = "该手机号已被其他账号使用";
inline constexpr std::string_view kEmailInvalid = "请输入格式正确的电子邮箱";
inline constexpr std::string_view kPhoneInvalid = "手机号不超过 32 个字符";
inline constexpr std::string_view kNicknameInvalid = "昵称不超过 64 个字符";
inline constexpr std::string_view kBioInvalid = "备注不超过 240 个字符";
inline constexpr std::string_view kAvatarInvalid = "头像颜色无效";
inline constexpr std::string_view kPasswordShort = "账号密码至少需要 6 位字符";
inline constexpr std::string_view kPasswordLong = "账号密码不能超过 1024 个字节";
inline constexpr std::string_view kOldPasswordWrong = "当前登录密码不正确";

// Also answers nesting beyond the depth limit and raw control bytes inside the envelope.
inline constexpr std::string_view kNotEnvelope = "备份内容不是加密信封（tessary-envelope）";
// A count above 100,000,000 gets this too, while null is read as 0 and passes.
inline constexpr std::string_view kBadCounts = "itemCount 与 identityCount 须为非负整数";
inline constexpr std::string_view kBadBase = "baseSha256 须为空或 64 位十六进制校验值";
// The 64 is counted in code points, not bytes, and matches kClientVersionMax.
inline constexpr std::string_view kBadClientVersion = "clientVersion 不超过 64 个字符";
inline constexpr std::string_view kNoUpdateFeed = "该服务器未发布更新信息";
inline constexpr std::string_view kUpdateFeedInvalid = "更新信息文件无效，请联系服务器管理员";
inline constexpr std::string_view kBadPing = "统计内容无效";
inline constexpr std::string_view kConflict = "云端备份已被其他设备更新，请重新同步";

}  // namespace tessary::server::msg
