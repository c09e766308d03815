#include "runtime/init_data.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host_records/xml_fields.h"
#include "util/error_codes.h"
#include "util/fopen_retry.h"
#include "util/str_util.h"
#include "util/xml_escape.h"

// The pointer must be null before clear(), which skips it; the destructor or the next parse would
// otherwise free a garbage address.
APP_INIT_DATA::APP_INIT_DATA() : project_preferences(nullptr) { clear(); }

APP_INIT_DATA::~APP_INIT_DATA() { free_project_preferences(); }

// Null first because copy() frees the current pointer before duplicating. The other members are
// all assigned there, so clear() isn't needed. A failed strdup leaves project_preferences null.
APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : project_preferences(nullptr) {
  copy(other);
}

APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& other) {
  // copy() frees this record's text before reading the other's. With both the same it would find
  // null, copy nothing and lose the text.
  if (this != &other) copy(other);
  return *this;
}

void APP_INIT_DATA::free_project_preferences() {
  free(project_preferences);
  project_preferences = nullptr;
}

// Texts are emptied by their first byte alone. Both gpu indexes start at -1, because 0 is an index
// a record can hold.
void APP_INIT_DATA::clear() {
  major_version = minor_version = release = app_version = 0;
  app_name[0] = symstore[0] = acct_mgr_url[0] = 0;
  userid = teamid = hostid = 0;
  user_name[0] = team_name[0] = project_dir[0] = tarvo_dir[0] = 0;
  wu_name[0] = result_name[0] = authenticator[0] = 0;
  slot = client_pid = 0;
  user_total_credit = user_expavg_credit = host_total_credit = host_expavg_credit = 0;
  resource_share_fraction = 0;
  host_info.clear();
  proxy_info.clear();
  global_prefs.defaults();
  starting_elapsed_time = 0;
  using_sandbox = false;
  rsc_fpops_est = rsc_fpops_bound = rsc_memory_bound = rsc_disk_bound = 0;
  computation_deadline = 0;
  fraction_done_start = fraction_done_end = 0;
  gpu_type[0] = 0;
  gpu_device_num = -1;
  gpu_opencl_dev_index = -1;
  gpu_usage = ncpus = 0;
  vbox_window = false;
  checkpoint_period = 0;
  comm_obj_name[0] = 0;
  wu_cpu_time = 0;
}

namespace {

template <int N>
void copy_text(char (&dst)[N], const char (&src)[N]) {
  strlcpy(dst, src, N);
}

}  // namespace

// The source must be another record, which operator= and copy_init_data check first. The text is
// duplicated last: when strdup fails, the other fields are already copied and project_preferences
// is null.
int APP_INIT_DATA::copy(const APP_INIT_DATA& o) {
  major_version = o.major_version;
  minor_version = o.minor_version;
  release = o.release;
  app_version = o.app_version;
  copy_text(app_name, o.app_name);
  copy_text(symstore, o.symstore);
  copy_text(acct_mgr_url, o.acct_mgr_url);
  userid = o.userid;
  teamid = o.teamid;
  hostid = o.hostid;
  copy_text(user_name, o.user_name);
  copy_text(team_name, o.team_name);
  copy_text(project_dir, o.project_dir);
  copy_text(tarvo_dir, o.tarvo_dir);
  copy_text(wu_name, o.wu_name);
  copy_text(result_name, o.result_name);
  copy_text(authenticator, o.authenticator);
  slot = o.slot;
  client_pid = o.client_pid;
  user_total_credit = o.user_total_credit;
  user_expavg_credit = o.user_expavg_credit;
  host_total_credit = o.host_total_credit;
  host_expavg_credit = o.host_expavg_credit;
  resource_share_fraction = o.resource_share_fraction;
  host_info = o.host_info;
  proxy_info = o.proxy_info;
  global_prefs = o.global_prefs;
  starting_elapsed_time = o.starting_elapsed_time;
  using_sandbox = o.using_sandbox;
  rsc_fpops_est = o.rsc_fpops_est;
  rsc_fpops_bound = o.rsc_fpops_bound;
  rsc_memory_bound = o.rsc_memory_bound;
  rsc_disk_bound = o.rsc_disk_bound;
  computation_deadline = o.computation_deadline;
  fraction_done_start = o.fraction_done_start;
  fraction_done_end = o.fraction_done_end;
  copy_text(gpu_type, o.gpu_type);
  gpu_device_num = o.gpu_device_num;
  gpu_opencl_dev_index = o.gpu_opencl_dev_index;
  gpu_usage = o.gpu_usage;
  ncpus = o.ncpus;
  vbox_window = o.vbox_window;
  checkpoint_period = o.checkpoint_period;
  copy_text(comm_obj_name, o.comm_obj_name);
  wu_cpu_time = o.wu_cpu_time;
  free_project_preferences();
  if (o.project_preferences) {
    project_preferences = strdup(o.project_preferences);
    if (!project_preferences) return ERR_MALLOC;
  }
  return 0;
}

int copy_init_data(APP_INIT_DATA& out, const APP_INIT_DATA& in) {
  // The same record counts as copied; going on would free the text it is meant to keep.
  if (&out == &in) return 0;
  return out.copy(in);
}

namespace {

// Reads one element of the plain fields; true when the tag was one of them.
bool take_plain_field(XML_READER& xp, APP_INIT_DATA& d) {
  if (take_field<int>(xp, {{"major_version", &d.major_version},
                           {"minor_version", &d.minor_version},
                           {"release", &d.release},
                           {"app_version", &d.app_version},
                           {"userid", &d.userid},
                           {"teamid", &d.teamid},
                           {"hostid", &d.hostid},
                           {"slot", &d.slot},
                           {"client_pid", &d.client_pid},
                           {"gpu_device_num", &d.gpu_device_num},
                           {"gpu_opencl_dev_index", &d.gpu_opencl_dev_index}})) {
    return true;
  }
  if (take_field<double>(xp, {{"user_total_credit", &d.user_total_credit},
                              {"user_expavg_credit", &d.user_expavg_credit},
                              {"host_total_credit", &d.host_total_credit},
                              {"host_expavg_credit", &d.host_expavg_credit},
                              {"resource_share_fraction", &d.resource_share_fraction},
                              {"starting_elapsed_time", &d.starting_elapsed_time},
                              {"rsc_fpops_est", &d.rsc_fpops_est},
                              {"rsc_fpops_bound", &d.rsc_fpops_bound},
                              {"rsc_memory_bound", &d.rsc_memory_bound},
                              {"rsc_disk_bound", &d.rsc_disk_bound},
                              {"computation_deadline", &d.computation_deadline},
                              {"fraction_done_start", &d.fraction_done_start},
                              {"fraction_done_end", &d.fraction_done_end},
                              {"gpu_usage", &d.gpu_usage},
                              {"ncpus", &d.ncpus},
                              {"checkpoint_period", &d.checkpoint_period},
                              {"wu_cpu_time", &d.wu_cpu_time}})) {
    return true;
  }
  if (take_field<bool>(xp, {{"using_sandbox", &d.using_sandbox},
                            {"vbox_window", &d.vbox_window}})) {
    return true;
  }
  // The writer escapes these two, and the reader has decoded them once already.
  if (take_text(xp, {{"user_name", d.user_name, sizeof d.user_name}})) {
    // Decodes in place: file text &amp;lt;x arrives here as &lt;x and ends as a less-than sign and
    // x. A name already plain after the first decoding, such as T&T, stays as it is.
    unescape_xml_text(d.user_name);
    return true;
  }
  if (take_text(xp, {{"team_name", d.team_name, sizeof d.team_name}})) {
    unescape_xml_text(d.team_name);
    return true;
  }
  return take_text(xp, {{"app_name", d.app_name, sizeof d.app_name},
                        {"symstore", d.symstore, sizeof d.symstore},
                        {"acct_mgr_url", d.acct_mgr_url, sizeof d.acct_mgr_url},
                        {"project_dir", d.project_dir, sizeof d.project_dir},
                        {"tarvo_dir", d.tarvo_dir, sizeof d.tarvo_dir},
                        {"wu_name", d.wu_name, sizeof d.wu_name},
                        {"result_name", d.result_name, sizeof d.result_name},
                        {"authenticator", d.authenticator, sizeof d.authenticator},
                        {"gpu_type", d.gpu_type, sizeof d.gpu_type},
                        {"comm_obj_name", d.comm_obj_name, sizeof d.comm_obj_name}});
}

// One line of any length into *line (grown as needed); false at the end of the file.
bool read_long_line(FILE* f, std::string& line) {
  line.clear();
  char piece[256];
  // fgets hands over at most 255 characters at a time, so a line of 600 and its newline comes as
  // 255, 255 and 91.
  while (fgets(piece, sizeof piece, f)) {
    line += piece;
    if (!line.empty() && line.back() == '\n') return true;
  }
  // True for a last line without a newline; the call after it returns false.
  return !line.empty();
}

bool is_blank(const std::string& text) {
  for (char c : text) {
    if (!is_white_byte((unsigned char)c)) return false;
  }
  return true;
}

// After the start tag: the element's lines up to the one holding the end tag, between the
// pair of tags on lines of their own. Lines are taken whole, so an end tag is found however
// long its line; text before it on that line (a writer's last line without a newline) is
// kept. 0, -101 or -112 when the input ends first.
int read_project_preferences(FILE* f, char** out) {
  static const char end_tag[] = "</project_preferences>";
  try {
    // XML_READER has already consumed the start tag, so it is put back here. The first line read
    // is the rest of that tag's line; when that is just a newline, the stored text has an empty
    // line after the tag.
    std::string text = "<project_preferences>\n";
    std::string line;
    while (read_long_line(f, line)) {
      size_t at = line.find(end_tag);
      if (at == std::string::npos) {
        text += line;
        continue;
      }
      // The element must be the last thing on its line, because the whole line has been taken from
      // the stream.
      std::string before = line.substr(0, at);
      // Indentation before the end tag is dropped; content before it gets a newline, so the tag
      // stands on a line of its own.
      if (!is_blank(before)) text += before + "\n";
      text += end_tag;
      text += "\n";
      *out = strdup(text.c_str());
      return *out ? 0 : ERR_MALLOC;
    }
  } catch (const std::bad_alloc&) {
    return ERR_MALLOC;
  }
  // The input ended without the end tag. The out pointer hasn't been set, so the caller has
  // nothing to free.
  return ERR_XML_PARSE;
}

}  // namespace

double clamp_checkpoint_period(double seconds) {
  if (!(seconds >= 0)) return 0;  // NaN and negative values: none given
  return seconds > MAX_CHECKPOINT_PERIOD ? MAX_CHECKPOINT_PERIOD : seconds;
}

static int parse_records(FILE* file, APP_INIT_DATA& data);

int parse_init_data_file(FILE* file, APP_INIT_DATA& data) {
  int rc = parse_records(file, data);
  // What was read stays even on failure, and the runtime counts whole seconds in an int.
  data.checkpoint_period = clamp_checkpoint_period(data.checkpoint_period);
  return rc;
}

static int parse_records(FILE* file, APP_INIT_DATA& data) {
  CHAR_SOURCE src;
  src.attach_file(file);
  XML_READER xp(&src);
  if (!xp.expect_root("app_init_data")) {
    fprintf(stderr, "no start tag in app init data\n");
    return ERR_XML_PARSE;
  }
  data.free_project_preferences();
  data.clear();
  data.fraction_done_start = 0;
  data.fraction_done_end = 1;
  while (!next_record_tag(xp)) {
    if (!xp.is_tag) {
      fprintf(stderr, "unexpected text in init_data.xml: %s\n", xp.parsed_tag);
      continue;
    }
    if (xp.tag_is("/app_init_data")) return 0;
    if (xp.tag_is("project_preferences")) {
      char* text = nullptr;
      int rc = read_project_preferences(file, &text);
      if (rc) return rc;
      data.free_project_preferences();
      data.project_preferences = text;
      continue;
    }
    if (xp.tag_is("global_preferences")) {
      bool found_venue;
      GLOBAL_PREFS_MASK mask;
      int rc = data.global_prefs.parse(xp, "", found_venue, mask);
      if (rc) return rc;
      continue;
    }
    if (xp.tag_is("host_info")) {
      data.host_info.parse(xp, false);
      continue;
    }
    if (xp.tag_is("proxy_info")) {
      data.proxy_info.parse(xp);
      continue;
    }
    if (take_plain_field(xp, data)) continue;
    xp.skip_element(false, "parse_init_data_file");
  }
  fprintf(stderr, "parse_init_data_file: no end tag\n");
  return ERR_XML_PARSE;
}

// Doubles go out with %f, six decimals and no exponent: 1.5 becomes 1.500000, and digits past the
// sixth are rounded off.
int write_init_data_file(FILE* f, const APP_INIT_DATA& d) {
  fprintf(f,
          "<app_init_data>\n<major_version>%d</major_version>\n"
          "<minor_version>%d</minor_version>\n<release>%d</release>\n"
          "<app_version>%d</app_version>\n<userid>%d</userid>\n<teamid>%d</teamid>\n"
          "<hostid>%d</hostid>\n",
          d.major_version, d.minor_version, d.release, d.app_version, d.userid, d.teamid,
          d.hostid);
  // Every text goes out escaped: one written as stored could end its element early ("<" or
  // "</app_init_data>" inside) and take the rest of the file, the shared-memory name included.
  char buf[6 * 256 + 8];
  // An empty text is left out, which reads back the same since the parse starts from empty fields.
  // buf has 1544 bytes, so each of 256 characters may turn into six, as in &#233;. It is shared by
  // the calls, so one value must be printed before the next is escaped.
  auto put_text = [&](const char* name, const char* value) {
    if (!value[0]) return;
    escape_xml_text(value, buf, sizeof buf);
    fprintf(f, "<%s>%s</%s>\n", name, buf, name);
  };
  put_text("app_name", d.app_name);
  put_text("symstore", d.symstore);
  put_text("acct_mgr_url", d.acct_mgr_url);
  // Goes out as stored, because it is markup itself; escaping would make plain text of it.
  if (d.project_preferences && d.project_preferences[0]) {
    fprintf(f, "<project_preferences>\n%s</project_preferences>\n", d.project_preferences);
  }
  put_text("team_name", d.team_name);
  put_text("user_name", d.user_name);
  put_text("project_dir", d.project_dir);
  put_text("tarvo_dir", d.tarvo_dir);
  put_text("authenticator", d.authenticator);
  put_text("wu_name", d.wu_name);
  put_text("result_name", d.result_name);
  put_text("comm_obj_name", d.comm_obj_name);
  // Unlike the texts above, gpu_type is written even when empty. The object must live until the
  // fprintf below has used its text.
  ESCAPED<sizeof d.gpu_type> gpu_type(d.gpu_type);
  fprintf(f,
          "<slot>%d</slot>\n<client_pid>%d</client_pid>\n<wu_cpu_time>%f</wu_cpu_time>\n"
          "<starting_elapsed_time>%f</starting_elapsed_time>\n"
          "<using_sandbox>%d</using_sandbox>\n"
          "<user_total_credit>%f</user_total_credit>\n"
          "<user_expavg_credit>%f</user_expavg_credit>\n"
          "<host_total_credit>%f</host_total_credit>\n"
          "<host_expavg_credit>%f</host_expavg_credit>\n"
          "<resource_share_fraction>%f</resource_share_fraction>\n"
          "<checkpoint_period>%f</checkpoint_period>\n"
          "<fraction_done_start>%f</fraction_done_start>\n"
          "<fraction_done_end>%f</fraction_done_end>\n"
          "<gpu_type>%s</gpu_type>\n<gpu_device_num>%d</gpu_device_num>\n"
          "<gpu_opencl_dev_index>%d</gpu_opencl_dev_index>\n<gpu_usage>%f</gpu_usage>\n"
          "<ncpus>%f</ncpus>\n<rsc_fpops_est>%f</rsc_fpops_est>\n"
          "<rsc_fpops_bound>%f</rsc_fpops_bound>\n<rsc_memory_bound>%f</rsc_memory_bound>\n"
          "<rsc_disk_bound>%f</rsc_disk_bound>\n"
          "<computation_deadline>%f</computation_deadline>\n"
          "<vbox_window>%d</vbox_window>\n",
          d.slot, d.client_pid, d.wu_cpu_time, d.starting_elapsed_time, d.using_sandbox ? 1 : 0,
          d.user_total_credit, d.user_expavg_credit, d.host_total_credit, d.host_expavg_credit,
          d.resource_share_fraction, d.checkpoint_period, d.fraction_done_start,
          d.fraction_done_end, gpu_type.text, d.gpu_device_num, d.gpu_opencl_dev_index,
          d.gpu_usage, d.ncpus, d.rsc_fpops_est, d.rsc_fpops_bound, d.rsc_memory_bound,
          d.rsc_disk_bound, d.computation_deadline, d.vbox_window ? 1 : 0);
  CHAR_SOURCE out;
  out.attach_file(f);
  d.host_info.write(out, true, true);
  d.proxy_info.write(out);
  d.global_prefs.write(out);
  fprintf(f, "</app_init_data>\n");
  return 0;
}

int read_init_data(APP_INIT_DATA& data, const char* log_prefix) {
  const char* path = "init_data.xml";
  data.free_project_preferences();
  data.clear();
  // Survives when the file is missing, can't be opened or has another root. Once the root is found
  // the parse clears it, and a file without the element gives 0.
  data.checkpoint_period = 300;
  struct stat st;
  // Tells a missing file from one that exists but can't be opened; the log lines differ though the
  // code is the same.
  if (stat(path, &st) != 0) {
    fprintf(stderr, "%s Can't open init data file - running in standalone mode\n", log_prefix);
    return ERR_FOPEN;
  }
  FILE* f = fopen_retry(path, "r");
  if (!f) {
    // Present but held by someone else: the parser gets no stream, the runtime goes standalone.
    fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n", log_prefix);
    return ERR_FOPEN;
  }
  int rc = parse_init_data_file(f, data);
  fclose(f);
  if (rc) {
    fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n", log_prefix);
  }
  return rc;
}
