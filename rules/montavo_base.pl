% Constants, the modes, the view of the cameras, the helpers for times, the export
% format and the working memory: what every other part of the rule base uses.

:- module(montavo_base,
	[ speaking_exp_base/1,
	  camera_exp_base/1,
	  ease/2,
	  test_mode/1,
	  offline_mode/0,
	  camera/7,
	  camera/1,
	  camera/5,
	  is_empty_camera/1,
	  is_physical_camera/1,
	  is_virtual_camera/2,
	  parent_camera/2,
	  camera_parent_or_self/2,
	  virtual_id/2,
	  is_moving_virtual_camera_id/1,
	  is_silverscreen_virtual_camera_id/1,
	  virtual_camera_percent/5,
	  person_moving_id/2,
	  step_time/1,
	  frame_time/2,
	  event_frame/2,
	  new_frame/3,
	  sample_time/4,
	  sample_times/4,
	  sum_product/2,
	  mean_list/2,
	  progress/2,
	  export/3,
	  declare_working_memory/0,
	  declare_user_predicates/0,
	  head/10,
	  hand/10,
	  teacher/8,
	  silverscreen/10,
	  slide/2,
	  start_speaking/2,
	  stop_speaking/2,
	  movement/3,
	  person/1,
	  person_count/1,
	  head_move/4,
	  hand_move/4,
	  moves_in_host/1,
	  head_full_positions_static/6,
	  person_activity/3,
	  virtual_camera/5,
	  virtual_camera_size/4,
	  moving_virtual_camera/8,
	  moving_virtual_camera_last/7,
	  perspective_virtual_camera/10,
	  model_state/1,
	  output/3,
	  last_output_actual/3,
	  temp_configuration/2,
	  eval_value/2,
	  tmp_last_time/1,
	  scoring_step/1,
	  head_mean_cache/6,
	  speaker_tightest_cache/2,
	  head_pair/2,
	  decision/2,
	  history_cache/2,
	  step_in_progress/1,
	  decision_explanation/1,
	  wait_note/4,
	  moves_known/4,
	  moves_known_ready/0,
	  speaking_window/5,
	  speaking_turn/3,
	  speaking_known/1,
	  last_frame/2,
	  moving_camera_put/5,
	  sample_times_cache/4
	]).
:- meta_predicate progress(+, 0).

% ---------------------------------------------------------------------------
% Constants
% ---------------------------------------------------------------------------

%!	speaking_exp_base(?Arg1)
%
%	k = -ln(0.01): 1 - exp(-k x) reaches 0.99 at x = 1.

speaking_exp_base(4.605170185988091).

%!	camera_exp_base(-K)
%
%	The same constant for the camera rules' exponential ramps.

camera_exp_base(4.605170185988091).

%!	ease(+X, -Y)
%
%	The cosine ramp: 0 at X = 0, 1 at X = 1, flat at both ends.

ease(X, Y) :-
	Y is 1 - (cos(X * pi) + 1) / 2.

% ---------------------------------------------------------------------------
% Modes
% ---------------------------------------------------------------------------

%!	test_mode(+List)
%
%	The mode (rule_configuration_dynamic(s_mode, Mode)) is one of List.

test_mode(List) :-
	rule_configuration_dynamic(s_mode, Mode),
	!,
	memberchk(Mode, List).

%!	offline_mode
%
%	Any mode but realtime: every event is known at init.

offline_mode :-
	\+ test_mode([realtime]).

% ---------------------------------------------------------------------------
% The camera view
% ---------------------------------------------------------------------------

%!	camera(?Id, ?X, ?Y, ?W, ?H, ?Parent, ?VirtualId)
%
%	Every camera the rules can show: the physical ones, the virtual ones (a cut-out of Parent), then the empty camera -1.

camera(Id, 0, 0, W, H, Id, 1) :-
	camera(Id, W, H).
% A known id names its cut-out directly (virtual ids stay below 10000).
camera(Id, X, Y, W, H, Parent, VirtualId) :-
	( integer(Id) ->
		Parent0 is Id // 10000,
		VirtualId0 is Id mod 10000,
		virtual_camera(Parent0, VirtualId0, Zoom, CX, CY),
		Parent = Parent0,
		VirtualId = VirtualId0
	; virtual_camera(Parent, VirtualId, Zoom, CX, CY),
		Id is Parent * 10000 + VirtualId ),
	camera(Parent, PW, PH),
	W is PW / Zoom,
	H is PH / Zoom,
	X is CX - PW / 2 / Zoom,
	Y is CY - PH / 2 / Zoom.
camera(-1, -1, -1, -1, -1, -1, -1).

%!	camera(?Id)
%
%	Every camera of camera/7.

camera(Id) :-
	camera(Id, _, _, _, _, _, _).

%!	camera(?Id, ?X, ?Y, ?W, ?H)
%
%	A camera of camera/7 with its rectangle in its parent's picture.

camera(Id, X, Y, W, H) :-
	camera(Id, X, Y, W, H, _, _).

%!	is_empty_camera(+Id)
%
%	Id is the empty camera (no camera shown).

is_empty_camera(Id) :-
	Id < 0.

%!	is_physical_camera(?Id)
%
%	Id is a camera the host named.

is_physical_camera(Id) :-
	camera(Id, _, _, _, _, Id, _),
	Id >= 0.

%!	is_virtual_camera(?Id, ?Parent)
%
%	Id is a cut-out of the camera Parent.

is_virtual_camera(Id, Parent) :-
	camera(Id, _, _, _, _, Parent, _),
	Parent =\= Id.

%!	parent_camera(?Id, ?Parent)
%
%	The parent of a virtual camera; fixed_parent_camera/2 of the configuration first.

parent_camera(Id, Parent) :-
	fixed_parent_camera(Id, Parent0),
	!,
	Parent = Parent0.
parent_camera(Id, Parent) :-
	is_virtual_camera(Id, Parent).

%!	camera_parent_or_self(+Id, -Parent)
%
%	The parent of a virtual camera, a physical camera itself.

camera_parent_or_self(Id, Parent) :-
	camera(Id, _, _, _, _, Parent, _),
	!.

%!	virtual_id(+Id, -VirtualId)
%
%	The number of a cut-out among its parent's (Id mod 10000).

virtual_id(Id, VirtualId) :-
	VirtualId is Id mod 10000.

%!	is_moving_virtual_camera_id(+Id)
%
%	Id is a cut-out that follows a person (virtual ids 200 to 299).

is_moving_virtual_camera_id(Id) :-
	Id >= 0,
	virtual_id(Id, V),
	V >= 200,
	V =< 299.

%!	is_silverscreen_virtual_camera_id(+Id)
%
%	Id is a rectified board (virtual ids 400 to 499).

is_silverscreen_virtual_camera_id(Id) :-
	Id >= 0,
	virtual_id(Id, V),
	V >= 400,
	V =< 499.

%!	virtual_camera_percent(?Parent, ?VirtualId, -Zoom, -PX, -PY)
%
%	A cut-out's zoom and its centre as fractions of its parent's picture.

virtual_camera_percent(Parent, VirtualId, Zoom, PX, PY) :-
	virtual_camera(Parent, VirtualId, Zoom, CX, CY),
	camera(Parent, PW, PH),
	PX is CX / PW,
	PY is CY / PH.

%!	person_moving_id(?Person, ?Id)
%
%	The moving virtual id of a person: 200 + (hexadecimal value of its one-character
%	name) - 10.  Other names get none.

person_moving_id(Person, Id) :-
	atomic(Person),
	atom_chars(Person, [Char]),
	char_type(Char, xdigit(Value)),
	Id is 200 + Value - 10.

% ---------------------------------------------------------------------------
% Time helpers
% ---------------------------------------------------------------------------

%!	step_time(?T)
%
%	Every step of the recording, from begin to end.

step_time(T) :-
	begin(B),
	end(E),
	step(S),
	N is (E - B) // S,
	between(0, N, K),
	T is B + K * S.

%!	frame_time(?T, ?F)
%
%	The step of the recording that shows at T.  Heads, movements and moving cut-outs
%	are kept per step, while the editor may decide at times between them (a step
%	length of its own).

frame_time(T, F) :-
	begin(B),
	step(S),
	F is B + (T - B) div S * S.

%!	event_frame(?T, ?F)
%
%	The first step of the recording at or after T.

event_frame(T, F) :-
	begin(B),
	step(S),
	F is B + (T - B + S - 1) div S * S.
% The steps after Last up to the step F (F alone without Last or when going back).
frame_range(Last, F, T) :-
	step(S),
	( number(Last), Last =< F -> From is Last + S ; From = F ),
	N is (F - From) // S,
	between(0, N, K),
	T is From + K * S.

%!	new_frame(?Memo, ?T, ?T1)
%
%	The steps up to the one of T that no earlier call for Memo reached, oldest first;
%	the step of T is kept as the last one reached.

new_frame(Memo, T, T1) :-
	frame_time(T, F),
	( last_frame(Memo, Last) -> true ; Last = none ),
	retractall(last_frame(Memo, _)),
	assertz(last_frame(Memo, F)),
	frame_range(Last, F, T1).

%!	sample_time(?T, ?Dir, ?Window, ?T1)
%
%	The samples of a window: the step of T, then further steps in the direction Dir
%	while the remaining window is above 0.

sample_time(T, Dir, Window, T1) :-
	Window > 0,
	step(S),
	frame_time(T, F),
	N is ceiling(Window / S) - 1,
	between(0, N, K),
	T1 is F + Dir * K * S.

%!	sample_times(?T, ?Dir, ?Window, ?Times)
%
%	The sample times as a list, made once for the step T and each window.

sample_times(T, Dir, Window, Times) :-
	( sample_times_cache(T, Dir, Window, Times0) -> true
	; findall(T1, sample_time(T, Dir, Window, T1), Times0),
		( sample_times_cache(T0, _, _, _), T0 \== T -> retractall(sample_times_cache(_, _, _, _)) ; true ),
		assertz(sample_times_cache(T, Dir, Window, Times0)) ),
	Times = Times0.

%!	sum_product(+List, -Product)
%
%	The product of the numbers of List (1 for none).

sum_product([], 1).
sum_product([X|Xs], P) :-
	sum_product(Xs, P0),
	P is X * P0.

%!	mean_list(+List, -Mean)
%
%	The mean of a list that is not empty.

mean_list(List, Mean) :-
	List \== [],
	sum_list(List, Sum),
	length(List, N),
	Mean is Sum / N.

%!	progress(+Text, :Goal)
%
%	Goal once, between the progress texts "Text..." and " done."

progress(Text, Goal) :-
	write(Text),
	write('...'),
	flush_output,
	( call(Goal) -> true ; true ),
	write(' done.'),
	nl,
	flush_output.

% ---------------------------------------------------------------------------
% Export in the event fact format
% ---------------------------------------------------------------------------

%!	export(+Kind, +Time, +Parameters)
%
%	Writes event_Kind(Time, [(Name, Value), ...]). to the current output.

export(Kind, Time, Parameters) :-
	write(event_),
	write(Kind),
	write('('),
	write(Time),
	write(', ['),
	export_pairs(Parameters),
	write('])'),
	write('.'),
	nl.
export_pairs([]).
export_pairs([Pair|Pairs]) :-
	export_pair(Pair),
	export_more_pairs(Pairs).
export_more_pairs([]).
export_more_pairs([Pair|Pairs]) :-
	write(', '),
	export_pair(Pair),
	export_more_pairs(Pairs).
export_pair((Name, Value)) :-
	write('('),
	write(Name),
	write(', '),
	write(Value),
	write(')').

% ---------------------------------------------------------------------------
% Working memory
% ---------------------------------------------------------------------------

% The working memory: facts of the rule base's own, declared here so that every
% part asserts into and reads the same ones.  init empties them.

%!	head(?T, ?Camera, ?Object, ?CX, ?CY, ?X0, ?Y0, ?X1, ?Y1, ?Person)
%!	hand(?T, ?Camera, ?Object, ?CX, ?CY, ?X0, ?Y0, ?X1, ?Y1, ?Person)
%
%	A person's head or hand in a camera at a step: its centre and box.
%!	teacher(?T, ?Camera, ?Object, ?CX, ?CY, ?DX, ?DY, ?Size)
%!	silverscreen(?T, ?Camera, ?X1, ?Y1, ?X2, ?Y2, ?X3, ?Y3, ?X4, ?Y4)
%!	slide(?T, ?Camera)
%!	start_speaking(?T, ?Person)
%!	stop_speaking(?T, ?Person)
%!	movement(?T, ?Person, ?State)
%
%	The imported events.
%!	person(?Person)
%!	person_count(?N)
%
%	The known persons and their number.
%!	head_move(?T, ?Camera, ?Person, ?D)
%!	hand_move(?T, ?Camera, ?Person, ?D)
%!	moves_in_host(?Kind)
%!	moves_known(?Kind, ?Camera, ?Person, ?Known)
%!	moves_known_ready
%
%	The mean distance a head or hand moved since the previous step, and
%	where those movements are kept.
%!	head_full_positions_static(?T, ?Direction, ?Window, ?Camera, ?Person, ?Point)
%!	head_mean_cache(?T, ?Camera, ?Person, ?Window, ?Direction, ?Mean)
%!	speaker_tightest_cache(?T, ?Cameras)
%!	head_pair(?Camera, ?Person)
%
%	Mean head positions ahead and behind, computed once, and the pairs of
%	camera and person that have heads.
%!	person_activity(?T, ?Person, ?A)
%
%	The activity 0..1 of a person at a step.
%!	moving_camera_put(?Parent, ?VirtualId, ?Zoom, ?X, ?Y)
%!	virtual_camera(?Parent, ?VirtualId, ?Zoom, ?CX, ?CY)
%!	virtual_camera_size(?Parent, ?VirtualId, ?SX, ?SY)
%!	moving_virtual_camera(?T, ?Parent, ?VirtualId, ?Zoom, ?X, ?Y, ?SX, ?SY)
%!	moving_virtual_camera_last(?Parent, ?VirtualId, ?T, ?Zoom, ?X, ?Y, ?Z)
%!	perspective_virtual_camera(?Id, ?X1, ?Y1, ?X2, ?Y2, ?X3, ?Y3, ?X4, ?Y4, ?AspectRatio)
%
%	The virtual cameras.
%!	model_state(?State)
%
%	The state of the model of the lecture.
%!	output(?T, ?Camera, ?Parameters)
%!	decision(?T, ?Camera)
%!	last_output_actual(?T, ?Camera, ?Duration)
%!	history_cache(?Key, ?Value)
%!	decision_explanation(?Text)
%!	wait_note(?Key, ?First, ?Last, ?Detail)
%
%	The decisions, newest first, and what is cached of them.
%!	temp_configuration(?Key, ?Value)
%!	eval_value(?Name, ?Count)
%!	tmp_last_time(?T)
%
%	Overrides and counters of the console tools.
%!	scoring_step(?T)
%!	step_in_progress(?T)
%!	last_frame(?Memo, ?T)
%!	sample_times_cache(?T, ?Direction, ?Window, ?Times)
%
%	The step being decided, and the steps already walked.
%!	speaking_window(?P, ?B, ?E, ?L, ?S)
%!	speaking_turn(?P, ?B, ?E)
%!	speaking_known(?P)
%
%	The speaking turns, laid out once outside the real-time mode.

:- dynamic head/10, hand/10, teacher/8, silverscreen/10, slide/2, start_speaking/2,
	stop_speaking/2, movement/3, person/1, person_count/1, head_move/4, hand_move/4,
	moves_in_host/1, head_full_positions_static/6, person_activity/3, virtual_camera/5,
	virtual_camera_size/4, moving_virtual_camera/8, moving_virtual_camera_last/7,
	perspective_virtual_camera/10, model_state/1, output/3, last_output_actual/3,
	temp_configuration/2, eval_value/2, tmp_last_time/1, scoring_step/1,
	head_mean_cache/6, speaker_tightest_cache/2, head_pair/2, decision/2, history_cache/2, step_in_progress/1,
	decision_explanation/1, wait_note/4, moves_known/4, moves_known_ready/0, speaking_window/5,
	speaking_turn/3, speaking_known/1, last_frame/2, moving_camera_put/5,
	sample_times_cache/4.

working_memory(head/10).
working_memory(hand/10).
working_memory(teacher/8).
working_memory(silverscreen/10).
working_memory(slide/2).
working_memory(start_speaking/2).
working_memory(stop_speaking/2).
working_memory(movement/3).
working_memory(person/1).
working_memory(person_count/1).
working_memory(head_move/4).
working_memory(hand_move/4).
working_memory(moves_in_host/1).
working_memory(head_full_positions_static/6).
working_memory(person_activity/3).
working_memory(virtual_camera/5).
working_memory(virtual_camera_size/4).
working_memory(moving_virtual_camera/8).
working_memory(moving_virtual_camera_last/7).
working_memory(perspective_virtual_camera/10).
working_memory(model_state/1).
working_memory(output/3).
working_memory(last_output_actual/3).
working_memory(temp_configuration/2).
working_memory(eval_value/2).
working_memory(tmp_last_time/1).
working_memory(scoring_step/1).
working_memory(head_mean_cache/6).
working_memory(speaker_tightest_cache/2).
working_memory(head_pair/2).
working_memory(decision/2).
working_memory(history_cache/2).
working_memory(step_in_progress/1).
working_memory(decision_explanation/1).
working_memory(wait_note/4).
working_memory(moves_known/4).
working_memory(moves_known_ready/0).
working_memory(speaking_window/5).
working_memory(speaking_turn/3).
working_memory(speaking_known/1).
working_memory(last_frame/2).
working_memory(moving_camera_put/5).
working_memory(sample_times_cache/4).

%!	declare_working_memory
%
%	Empties every fact of the working memory.

declare_working_memory :-
	forall(working_memory(Name/Arity),
		( dynamic(Name/Arity),
		functor(Head, Name, Arity),
		retractall(Head) )).

%!	declare_user_predicates
%
%	Declares the facts the host asserts into user, so that they can be asked before it has.

declare_user_predicates :-
	assertz(user:rule_configuration_user(montavo_dummy, 0)),
	retract(user:rule_configuration_user(montavo_dummy, 0)),
	assertz(user:rule_configuration_user(montavo_dummy, 0, 0)),
	retract(user:rule_configuration_user(montavo_dummy, 0, 0)),
	dynamic(user:explain_decisions/0),
	dynamic(user:camera/3),
	dynamic(user:camera_pictures/3),
	dynamic(user:begin/1),
	dynamic(user:end/1),
	dynamic(user:step/1).
