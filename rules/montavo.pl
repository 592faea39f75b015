% Built-in rule base of Montavo.
%
% The host asserts this text clause by clause: a clause starts wherever a line
% break is followed by a lower-case letter.  So every clause begins in the first
% column with its head, every continuation line begins with a tab, and there are
% no directives.  Whole-line comments (lines that begin with "%") are stripped
% when the text is built into the program.
%
% Settings come only from the configuration source consulted after this text
% (rule_configuration/1..11, rule_configuration_dynamic/2,3, fixed_*).

% ---------------------------------------------------------------------------
% Constants
% ---------------------------------------------------------------------------

% k = -ln(0.01): 1 - exp(-k x) reaches 0.99 at x = 1.
speaking_exp_base(4.605170185988091).
camera_exp_base(4.605170185988091).
ease(X, Y) :-
	Y is 1 - (cos(X * pi) + 1) / 2.

% ---------------------------------------------------------------------------
% Modes
% ---------------------------------------------------------------------------

test_mode(List) :-
	rule_configuration_dynamic(s_mode, Mode),
	!,
	memberchk(Mode, List).
offline_mode :-
	\+ test_mode([realtime]).

% ---------------------------------------------------------------------------
% The camera view
% ---------------------------------------------------------------------------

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
camera(Id) :-
	camera(Id, _, _, _, _, _, _).
camera(Id, X, Y, W, H) :-
	camera(Id, X, Y, W, H, _, _).
is_empty_camera(Id) :-
	Id < 0.
is_physical_camera(Id) :-
	camera(Id, _, _, _, _, Id, _),
	Id >= 0.
is_virtual_camera(Id, Parent) :-
	camera(Id, _, _, _, _, Parent, _),
	Parent =\= Id.
parent_camera(Id, Parent) :-
	fixed_parent_camera(Id, Parent0),
	!,
	Parent = Parent0.
parent_camera(Id, Parent) :-
	is_virtual_camera(Id, Parent).
camera_parent_or_self(Id, Parent) :-
	camera(Id, _, _, _, _, Parent, _),
	!.
virtual_id(Id, VirtualId) :-
	VirtualId is Id mod 10000.
is_moving_virtual_camera_id(Id) :-
	Id >= 0,
	virtual_id(Id, V),
	V >= 200,
	V =< 299.
is_silverscreen_virtual_camera_id(Id) :-
	Id >= 0,
	virtual_id(Id, V),
	V >= 400,
	V =< 499.
virtual_camera_percent(Parent, VirtualId, Zoom, PX, PY) :-
	virtual_camera(Parent, VirtualId, Zoom, CX, CY),
	camera(Parent, PW, PH),
	PX is CX / PW,
	PY is CY / PH.

% The moving virtual id of a person: 200 + (hexadecimal value of its one-character
% name) - 10.  Other names get none.
person_moving_id(Person, Id) :-
	atomic(Person),
	atom_chars(Person, [Char]),
	char_type(Char, xdigit(Value)),
	Id is 200 + Value - 10.

% ---------------------------------------------------------------------------
% Time helpers
% ---------------------------------------------------------------------------

% Every step of the recording, from begin to end.
step_time(T) :-
	begin(B),
	end(E),
	step(S),
	N is (E - B) // S,
	between(0, N, K),
	T is B + K * S.
% The step of the recording that shows at T.  Heads, movements and moving cut-outs
% are kept per step, while the editor may decide at times between them (a step
% length of its own).
frame_time(T, F) :-
	begin(B),
	step(S),
	F is B + (T - B) div S * S.
% The first step of the recording at or after T.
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
% The steps up to the one of T that no earlier call for Memo reached, oldest first;
% the step of T is kept as the last one reached.
new_frame(Memo, T, T1) :-
	frame_time(T, F),
	( last_frame(Memo, Last) -> true ; Last = none ),
	retractall(last_frame(Memo, _)),
	assertz(last_frame(Memo, F)),
	frame_range(Last, F, T1).
% The samples of a window: the step of T, then further steps in the direction Dir
% while the remaining window is above 0.
sample_time(T, Dir, Window, T1) :-
	Window > 0,
	step(S),
	frame_time(T, F),
	N is ceiling(Window / S) - 1,
	between(0, N, K),
	T1 is F + Dir * K * S.
% The sample times as a list, made once for the step T and each window.
sample_times(T, Dir, Window, Times) :-
	( sample_times_cache(T, Dir, Window, Times0) -> true
	; findall(T1, sample_time(T, Dir, Window, T1), Times0),
		( sample_times_cache(T0, _, _, _), T0 \== T -> retractall(sample_times_cache(_, _, _, _)) ; true ),
		assertz(sample_times_cache(T, Dir, Window, Times0)) ),
	Times = Times0.
sum_product([], 1).
sum_product([X|Xs], P) :-
	sum_product(Xs, P0),
	P is X * P0.
mean_list(List, Mean) :-
	List \== [],
	sum_list(List, Sum),
	length(List, N),
	Mean is Sum / N.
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
working_memory(head_pair/2).
working_memory(decision/2).
working_memory(history_cache/2).
working_memory(step_in_progress/1).
working_memory(decision_explanation/1).
working_memory(moves_known/4).
working_memory(moves_known_ready/0).
working_memory(speaking_window/5).
working_memory(speaking_turn/3).
working_memory(speaking_known/1).
working_memory(last_frame/2).
working_memory(sample_times_cache/4).
declare_working_memory :-
	forall(working_memory(Name/Arity),
		( dynamic(Name/Arity),
		functor(Head, Name, Arity),
		retractall(Head) )).
declare_user_predicates :-
	assertz(rule_configuration_user(montavo_dummy, 0)),
	retract(rule_configuration_user(montavo_dummy, 0)),
	assertz(rule_configuration_user(montavo_dummy, 0, 0)),
	retract(rule_configuration_user(montavo_dummy, 0, 0)),
	dynamic(explain_decisions/0),
	dynamic(camera/3),
	dynamic(begin/1),
	dynamic(end/1),
	dynamic(step/1).

% ---------------------------------------------------------------------------
% Import of the event facts
% ---------------------------------------------------------------------------

% The event kinds in the order of import.
import_kind(prezentation_exchange).
import_kind(head).
import_kind(hand).
import_kind(silverscreen).
import_kind(prezentation_board).
import_kind(teacher).
import_kind(start_speaking).
import_kind(stop_speaking).
import_kind(sit).
import_kind(off_camera).
import_kind(take_notes).
import_kind(stand_whiteboard).
import_kind(stand_screen).
import_kind(other).
import_kind(move).
movement_kind(sit).
movement_kind(off_camera).
movement_kind(take_notes).
movement_kind(stand_whiteboard).
movement_kind(stand_screen).
movement_kind(other).
movement_kind(move).
event_goal(Kind, Time, Parameters, Goal) :-
	atom_concat(event_, Kind, Name),
	Goal =.. [Name, Time, Parameters].
get_parameter(Parameters, Name, Value) :-
	memberchk((Name, Value0), Parameters),
	Value = Value0.
person_translate(From, To) :-
	fixed_person_translate(From, To0),
	!,
	To = To0.
person_translate(Person, Person).
import :-
	forall(member(Name/Arity, [head/10, hand/10, start_speaking/2, stop_speaking/2,
			movement/3, silverscreen/10, teacher/8, slide/2]),
		( functor(Head, Name, Arity),
		retractall(Head),
		dynamic(Name/Arity) )),
	progress(importing, ( import_host_boxes, import_step )).
% The host may keep the heads and hands of a recording (one for every person,
% camera and frame) in a table of its own instead of handing them over as event
% facts: host_boxes(Kinds) lists the kinds it keeps, and host_box(Kind, T, Camera,
% Object, CX, CY, X0, Y0, X1, Y1, Person) gives them in the order of their events,
% each with the values its fact would carry.  Their heads and hands are then a rule
% over the table; in plain Prolog there is none, and the facts are imported.
import_host_boxes :-
	( current_predicate(host_boxes/1) -> host_boxes(Kinds) ; Kinds = [] ),
	forall(member(Kind, Kinds), import_host_box_kind(Kind)).
import_host_box_kind(Kind) :-
	Box = host_box(Kind, T, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person0),
	Head =.. [Kind, T, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person],
	( fixed_person_translate(_, _) ->
		assertz((Head :- Box, person_translate(Person0, Person)))
	; Person0 = Person,
		assertz((Head :- Box)) ),
	( Kind == head ->
		forall(head(_, C, _, _, _, _, _, _, _, P),
			( head_pair(C, P) -> true ; assertz(head_pair(C, P)) ))
	; true ).
% An event that lacks a parameter is skipped; the others are still imported (and,
% in real-time mode, every event fact is cleared, so none is imported twice).
import_step :-
	forall(import_kind(Kind),
		( event_goal(Kind, _, _, Goal),
		functor(Goal, Name, 2),
		dynamic(Name/2) )),
	forall(import_kind(Kind),
		forall(( event_goal(Kind, Time, Parameters, Goal2), call(Goal2) ),
			( import_event(Kind, Time, Parameters) -> true ; true ))),
	( test_mode([realtime]) -> clear_event_facts ; true ).
clear_event_facts :-
	forall(import_kind(Kind),
		( event_goal(Kind, _, _, Goal),
		functor(Goal, Name, 2),
		dynamic(Name/2),
		retractall(Goal) )).
import_event(prezentation_exchange, T, L) :-
	get_parameter(L, camera, Camera),
	assertz(slide(T, Camera)).
% Heads, hands and teachers are kept at the first step of the recording at or
% after their time (the newest of a step when there are more), so that samples of
% cameras whose frames do not fall on the steps (30 frames a second) are found
% there, and a step holds only what was seen by its time.
import_event(head, T, L) :-
	import_box(L, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person),
	event_frame(T, F),
	retractall(head(F, Camera, Object, _, _, _, _, _, _, Person)),
	assertz(head(F, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person)),
	( head_pair(Camera, Person) -> true ; assertz(head_pair(Camera, Person)) ),
	note_person(Person).
import_event(hand, T, L) :-
	import_box(L, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person),
	event_frame(T, F),
	retractall(hand(F, Camera, Object, _, _, _, _, _, _, Person)),
	assertz(hand(F, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person)),
	note_person(Person).
import_event(silverscreen, T, L) :-
	import_corners(L, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4),
	assertz(silverscreen(T, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4)).
import_event(prezentation_board, T, L) :-
	import_corners(L, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4),
	assertz(silverscreen(T, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4)).
import_event(teacher, T, L) :-
	get_parameter(L, camera, Camera),
	get_parameter(L, object, Object),
	get_parameter(L, centerx, CX),
	get_parameter(L, centery, CY),
	get_parameter(L, divergencex, DX),
	get_parameter(L, divergencey, DY),
	get_parameter(L, size, Size),
	event_frame(T, F),
	retractall(teacher(F, Camera, Object, _, _, _, _, _)),
	assertz(teacher(F, Camera, Object, CX, CY, DX, DY, Size)).
import_event(start_speaking, T, L) :-
	get_parameter(L, person, P0),
	person_translate(P0, P),
	assertz(start_speaking(T, P)),
	note_person(P).
import_event(stop_speaking, T, L) :-
	get_parameter(L, person, P0),
	person_translate(P0, P),
	assertz(stop_speaking(T, P)),
	note_person(P).
import_event(Kind, T, L) :-
	movement_kind(Kind),
	get_parameter(L, individual, P0),
	person_translate(P0, P),
	assertz(movement(T, P, Kind)).
import_box(L, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person) :-
	get_parameter(L, camera, Camera),
	get_parameter(L, object, Object),
	get_parameter(L, centerx, CX),
	get_parameter(L, centery, CY),
	get_parameter(L, minx, X0),
	get_parameter(L, miny, Y0),
	get_parameter(L, maxx, X1),
	get_parameter(L, maxy, Y1),
	get_parameter(L, person, P0),
	person_translate(P0, Person).
import_corners(L, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4) :-
	get_parameter(L, camera, Camera),
	get_parameter(L, x1, X1),
	get_parameter(L, y1, Y1),
	get_parameter(L, x2, X2),
	get_parameter(L, y2, Y2),
	get_parameter(L, x3, X3),
	get_parameter(L, y3, Y3),
	get_parameter(L, x4, X4),
	get_parameter(L, y4, Y4).
% In real-time mode the persons are not collected at init, so they are learnt as
% their events arrive.
note_person(Person) :-
	( test_mode([realtime]), \+ person(Person) ->
		assertz(person(Person)),
		update_person_count
	; true ).

% ---------------------------------------------------------------------------
% Heads made from teacher facts
% ---------------------------------------------------------------------------

% Teacher facts replace the imported heads; without teacher facts the imported
% heads stay.
custom_init :-
	( teacher(_, _, _, _, _, _, _, _) ->
		retractall(head(_, _, _, _, _, _, _, _, _, _)),
		retractall(person(_)),
		retractall(tmp_last_time(_)),
		forall(step_time(T), generate_doz_heads(T))
	; true ).
generate_doz_heads(T) :-
	forall(( teacher(T, Camera, Object, CX, CY, _, _, Size), Size >= 1500 ),
		( assertz(head(T, Camera, Object, CX, CY, CX, CY, CX, CY, a)),
		( person(a) -> true ; assertz(person(a)), update_person_count ) )),
	step(S),
	Tp is T - S,
	forall(( head(Tp, Camera2, Object2, X, Y, X, Y, X, Y, Person),
			\+ head(T, Camera2, Object2, _, _, _, _, _, _, Person) ),
		assertz(head(T, Camera2, Object2, X, Y, X, Y, X, Y, Person))).

% ---------------------------------------------------------------------------
% Views of heads and hands
% ---------------------------------------------------------------------------

head(T, Camera, Object, Person, CX, CY) :-
	head(T, Camera, Object, CX, CY, _, _, _, _, Person).
head(T, Camera, Person, CX, CY) :-
	head(T, Camera, _, CX, CY, _, _, _, _, Person).
head(T, Camera, Person) :-
	head(T, Camera, _, _, _, _, _, _, _, Person).
hand(T, Camera, Object, Person, CX, CY) :-
	hand(T, Camera, Object, CX, CY, _, _, _, _, Person).
hand(T, Camera, Object, Person) :-
	hand(T, Camera, Object, _, _, _, _, _, _, Person).

% ---------------------------------------------------------------------------
% Movement of heads and hands
% ---------------------------------------------------------------------------

generate_all_head_move(T, S) :-
	generate_all_move(head, T, S).
generate_all_hand_move(T, S) :-
	generate_all_move(hand, T, S).
generate_all_move(Kind, T, S) :-
	Tp is T - S,
	findall(Camera-Person, box_centre(Kind, T, Camera, _, Person, _, _), Pairs0),
	sort(Pairs0, Pairs),
	forall(member(Camera-Person, Pairs),
		( findall(D,
			( box_centre(Kind, T, Camera, Object, Person, X1, Y1),
			box_centre(Kind, Tp, Camera, Object, Person, X0, Y0),
			D is sqrt((X1 - X0) * (X1 - X0) + (Y1 - Y0) * (Y1 - Y0)) ),
			Ds),
		( mean_list(Ds, Mean) -> assert_move(Kind, T, Camera, Person, Mean) ; true ) )).
box_centre(head, T, Camera, Object, Person, CX, CY) :-
	head(T, Camera, Object, CX, CY, _, _, _, _, Person).
box_centre(hand, T, Camera, Object, Person, CX, CY) :-
	hand(T, Camera, Object, CX, CY, _, _, _, _, Person).
assert_move(head, T, Camera, Person, D) :-
	( moves_in_host(head) -> host_move_add(head, T, Camera, Person, D)
	; assertz(head_move(T, Camera, Person, D)) ).
assert_move(hand, T, Camera, Person, D) :-
	( moves_in_host(hand) -> host_move_add(hand, T, Camera, Person, D)
	; assertz(hand_move(T, Camera, Person, D)) ).
init_head :-
	( test_mode([realtime]) -> true
	; init_host_moves(head),
		step(S), progress('generating head_move', generate_moves_pass(head, S)) ).
init_hand :-
	( test_mode([realtime]) -> true
	; init_host_moves(hand),
		step(S), progress('generating head_move', generate_moves_pass(hand, S)) ).
% At init the steps are walked in order, the boxes of each fetched once and kept
% for the next; per camera and person the movements are the ones generate_all_move
% makes, added in the same order (boxes grouped by a stable keysort).
generate_moves_pass(Kind, S) :-
	begin(B),
	end(E),
	N is (E - B) // S,
	Tp is B - S,
	step_boxes(Kind, Tp, Before),
	moves_pass(0, N, B, S, Kind, Before).
moves_pass(K, N, B, S, Kind, Before) :-
	( K > N -> true
	; T is B + K * S,
		step_boxes(Kind, T, Now),
		step_moves(Now, Before, Kind, T),
		K1 is K + 1,
		moves_pass(K1, N, B, S, Kind, Now) ).
step_boxes(Kind, T, Boxes) :-
	findall((Camera-Person)-b(Object, X, Y), box_centre(Kind, T, Camera, Object, Person, X, Y),
		Boxes0),
	keysort(Boxes0, Boxes).
step_moves([], _, _, _).
step_moves([Key-Box|Now], Before0, Kind, T) :-
	key_group(Now, Key, Boxes, Rest),
	skip_keys(Before0, Key, Before),
	key_group(Before, Key, Previous, _),
	findall(D,
		( member(b(Object, X1, Y1), [Box|Boxes]),
		member(b(Object, X0, Y0), Previous),
		D is sqrt((X1 - X0) * (X1 - X0) + (Y1 - Y0) * (Y1 - Y0)) ),
		Ds),
	( mean_list(Ds, Mean) ->
		Key = Camera-Person,
		assert_move(Kind, T, Camera, Person, Mean)
	; true ),
	step_moves(Rest, Before, Kind, T).
% The leading boxes under Key, and the rest.
key_group([K-Box|Pairs], Key, [Box|Boxes], Rest) :-
	K == Key,
	!,
	key_group(Pairs, Key, Boxes, Rest).
key_group(Pairs, _, [], Pairs).
skip_keys([K-_|Pairs], Key, Rest) :-
	K @< Key,
	!,
	skip_keys(Pairs, Key, Rest).
skip_keys(Pairs, _, Pairs).
% The movements made at init for every step may go to a table of the host's
% instead of one fact each: host_moves_reset(Kind) empties it, host_move_add(Kind,
% T, Camera, Person, D) adds one, and host_move(Kind, T, Camera, Person, D) gives
% them in the order added.  The movements are then a rule over the table.  The
% real-time mode, whose movements the garbage collector retracts, keeps facts.
init_host_moves(Kind) :-
	( current_predicate(host_moves_reset/1) ->
		host_moves_reset(Kind),
		assertz(moves_in_host(Kind)),
		move_fact(Kind, T, Camera, Person, D, Fact),
		assertz((Fact :- host_move(Kind, T, Camera, Person, D)))
	; true ).
move_fact(head, T, Camera, Person, D, head_move(T, Camera, Person, D)).
move_fact(hand, T, Camera, Person, D, hand_move(T, Camera, Person, D)).

% Outside the real-time mode the movement facts are all made at init: whether a
% camera shows a person moving is searched once and kept until the next init.
init_moves_known :-
	retractall(moves_known(_, _, _, _)),
	retractall(moves_known_ready),
	( test_mode([realtime]) -> true ; assertz(moves_known_ready) ).

% ---------------------------------------------------------------------------
% Persons
% ---------------------------------------------------------------------------

% Each person is noted once as the events are walked, so that a long recording's
% heads and hands never make one long list.
generate_all_persons :-
	retractall(person(_)),
	forall(( start_speaking(_, P) ; stop_speaking(_, P)
			; hand(_, _, _, _, _, _, _, _, _, P) ; head(_, _, _, _, _, _, _, _, _, P) ),
		( person(P) -> true ; assertz(person(P)) )),
	findall(P, person(P), Ps0),
	sort(Ps0, Ps),
	retractall(person(_)),
	forall(member(P, Ps), assertz(person(P))),
	update_person_count.
update_person_count :-
	findall(P, person(P), Ps),
	length(Ps, N),
	retractall(person_count(_)),
	assertz(person_count(N)).
init_persons :-
	( test_mode([realtime]) ->
		( person(_) -> true ; update_person_count )
	; progress('generating persons', generate_all_persons) ).

% ---------------------------------------------------------------------------
% Speaking, movement state and movement sums
% ---------------------------------------------------------------------------

% P speaks at T for D: D = T - B for the earliest start B that no stop (which is
% not also a start) ends by T.
is_speaking(T, P, D) :-
	speaking_stretch(T, P, K),
	!,
	speaking_window_at(K, T, P, B, _),
	B =< T,
	D is T - B.
is_speaking(T, P, D) :-
	findall(S, ( stop_speaking(S, P), S =< T, \+ start_speaking(S, P) ), Stops),
	( max_list(Stops, LastStop) -> true ; LastStop = none ),
	findall(B, ( start_speaking(B, P), B =< T, \+ stop_speaking(B, P),
			( LastStop == none -> true ; B > LastStop ) ), Starts),
	Starts \== [],
	min_list(Starts, B0),
	D is T - B0.
% With s_min_utterance(MinLength, Wait) an utterance shorter than MinLength (a
% "yes" or "right" inside another's turn) draws no interest to its speaker: one
% whose stop is known and comes sooner than MinLength after its start, or, in
% real-time mode while the stop is not known yet, one that has not gone on for
% Wait.  B is the start of the utterance going on at T or of the next one.
short_utterance(T, P, B) :-
	rule_configuration(s_min_utterance, MinLength, Wait),
	( utterance_stop(B, P, S) -> S - B < MinLength
	; test_mode([realtime]), T - B < Wait ).
utterance_stop(B, P, S) :-
	speaking_known(_),
	nonvar(B),
	nonvar(P),
	speaking_turn(B, P, E),
	!,
	E \== none,
	S = E.
utterance_stop(B, P, S) :-
	findall(X, ( stop_speaking(X, P), X > B, \+ start_speaking(X, P) ), Xs),
	min_list(Xs, S).
will_speak(T, P, D) :-
	speaking_stretch(T, P, K),
	!,
	speaking_window_at(K, T, P, C0, _),
	T < C0,
	D is C0 - T.
will_speak(T, P, D) :-
	\+ is_speaking(T, P, _),
	findall(C, ( start_speaking(C, P), C > T, \+ stop_speaking(C, P) ), Cs),
	Cs \== [],
	min_list(Cs, C0),
	\+ ( stop_speaking(X, P), X > T, X < C0, \+ start_speaking(X, P) ),
	D is C0 - T.
% Outside the real-time mode every speaking event is known at init, and the turns
% are laid out once, so that a step no longer goes through all of them.  A turn of
% P starts at B, the first start after a stop (a time that is both is neither) or
% the first start of all, and ends at E, the first stop after B (none: it never
% ends).  P will speak at T in [L, B), L the last stop before B (none: no stop),
% and speaks in [B, E).  Each turn is kept as speaking_window(K, P, L, B, E) under
% every stretch K of speaking_stretch_ms that [L, E) touches, up to the stretch of
% the recording's end or of the last event (speaking_known(Last)), and as
% speaking_turn(B, P, E); times outside the stretches take the search above.
speaking_stretch_ms(2000).
init_speaking_known :-
	retractall(speaking_window(_, _, _, _, _)),
	retractall(speaking_turn(_, _, _)),
	retractall(speaking_known(_)),
	( test_mode([realtime]) -> true
	; speaking_stretch_ms(W),
		findall(T, ( start_speaking(T, _) ; stop_speaking(T, _) ; end(T) ), Ts),
		max_list([0|Ts], Latest),
		Last is Latest // W,
		findall(P, ( start_speaking(_, P) ; stop_speaking(_, P) ), Ps0),
		sort(Ps0, Ps),
		forall(member(P, Ps), lay_out_turns(P, W, Last)),
		assertz(speaking_known(Last)) ).
lay_out_turns(P, W, Last) :-
	findall(B-start, ( start_speaking(B, P), \+ stop_speaking(B, P) ), Starts),
	findall(S-stop, ( stop_speaking(S, P), \+ start_speaking(S, P) ), Stops),
	append(Starts, Stops, Events0),
	sort(Events0, Events),
	turns(Events, none, none, P, W, Last).
% turns(Events, L, B, ...): L the last stop so far, B the start of the turn going
% on (none between turns).
turns([], L, B, P, W, Last) :-
	( B == none -> true ; keep_turn(P, L, B, none, W, Last) ).
turns([X-Kind|Events], L, B, P, W, Last) :-
	( Kind == start ->
		( B == none -> B1 = X ; B1 = B ),
		turns(Events, L, B1, P, W, Last)
	; ( B == none -> true ; keep_turn(P, L, B, X, W, Last) ),
		turns(Events, X, none, P, W, Last) ).
keep_turn(P, L, B, E, W, Last) :-
	assertz(speaking_turn(B, P, E)),
	( L == none -> K0 = 0 ; K0 is max(0, L // W) ),
	( E == none -> K1 = Last ; K1 is min(Last, E // W) ),
	forall(between(K0, K1, K), assertz(speaking_window(K, P, L, B, E))).
speaking_stretch(T, P, K) :-
	speaking_known(Last),
	nonvar(P),
	integer(T),
	T >= 0,
	speaking_stretch_ms(W),
	K is T // W,
	K =< Last.
% The turn whose [L, E) holds T, if any.
speaking_window_at(K, T, P, B, E) :-
	speaking_window(K, P, L, B, E),
	( L == none -> true ; L =< T ),
	( E == none -> true ; T < E ),
	!.
person_movement(T, P, State) :-
	findall(T0-S0, ( movement(T0, P, S0), T0 =< T ), L),
	L \== [],
	msort(L, Sorted),
	last(Sorted, _-State).
head_moves(T, P, Dir, Window, Camera, List) :-
	sample_times(T, Dir, Window, Times),
	findall(D, ( member(T1, Times), head_move(T1, Camera, P, D) ), List).
hand_moves(T, P, Dir, Window, Camera, List) :-
	sample_times(T, Dir, Window, Times),
	findall(D, ( member(T1, Times), hand_move(T1, Camera, P, D) ), List).
moves(head, T, P, Dir, Window, Camera, List) :-
	head_moves(T, P, Dir, Window, Camera, List).
moves(hand, T, P, Dir, Window, Camera, List) :-
	hand_moves(T, P, Dir, Window, Camera, List).
has_moves(Kind, Camera, P) :-
	moves_known_ready,
	!,
	( moves_known(Kind, Camera, P, Known) -> true
	; ( moves_search(Kind, Camera, P) -> Known = true ; Known = false ),
	assertz(moves_known(Kind, Camera, P, Known)) ),
	Known == true.
has_moves(head, Camera, P) :-
	head_move(_, Camera, P, _),
	!.
has_moves(hand, Camera, P) :-
	hand_move(_, Camera, P, _),
	!.
moves_search(head, Camera, P) :-
	once(head_move(_, Camera, P, _)).
moves_search(hand, Camera, P) :-
	once(hand_move(_, Camera, P, _)).
% Mean movement over both windows, mapped to 0..1 between Min and Max; the largest
% over the cameras that are their own parent.
moving_value(T, P, Kind, WPast, WFuture, Min, Max, V) :-
	findall(Vc,
		( camera(Camera, _, _, _, _, Camera, _),
		( has_moves(Kind, Camera, P) ->
			moves(Kind, T, P, 1, WFuture, Camera, Ahead),
			moves(Kind, T, P, -1, WPast, Camera, Behind),
			sum_list(Ahead, SA),
			sum_list(Behind, SB),
			R is (SA + SB) / (WFuture + WPast)
		; R = 0 ),
		R >= Min,
		Vc is (min(R, Max) - Min) / (Max - Min) ),
		Vs),
	Vs \== [],
	max_list(Vs, V).

% ---------------------------------------------------------------------------
% Person rules
% ---------------------------------------------------------------------------

person_rule(p_const, _, P, V) :-
	rule_configuration_dynamic(p_const, P, V).
person_rule(p_past_speaking_exp, T, P, V) :-
	rule_configuration(p_past_speaking_exp, G),
	is_speaking(T, P, D),
	speaking_exp_base(K),
	V is 1 - exp(-K * D / G).
person_rule(p_past_speaking_inv_exp, T, P, V) :-
	rule_configuration(p_past_speaking_inv_exp, G),
	is_speaking(T, P, D),
	speaking_exp_base(K),
	V is exp(-K * D / G).
person_rule(p_past_speaking_cos, T, P, V) :-
	rule_configuration(p_past_speaking_cos, F),
	is_speaking(T, P, D),
	X is min(D, F) / F,
	ease(X, V).
person_rule(p_future_speaking_exp, T, P, V) :-
	rule_configuration(p_future_speaking_exp, E),
	will_speak(T, P, D),
	D < E,
	speaking_exp_base(K),
	V is 1 - exp(-K * (E - D) / E).
person_rule(p_future_speaking_cos, T, P, V) :-
	rule_configuration(p_future_speaking_cos, E),
	will_speak(T, P, D),
	D < E,
	X is (E - D) / E,
	ease(X, V).
person_rule(p_future_past_speaking_exp, T, P, V) :-
	rule_configuration(p_future_past_speaking_exp, E, J),
	( will_speak(T, P, D) ->
		D < E,
		B is T + D,
		\+ short_utterance(T, P, B),
		F is E - D
	; is_speaking(T, P, G),
		B is T - G,
		\+ short_utterance(T, P, B),
		F is E + G ),
	speaking_exp_base(K),
	V is 1 - exp(-K * F / (E + J)).
person_rule(square_speaking, T, P, 1) :-
	rule_configuration(square_speaking),
	is_speaking(T, P, _).
person_rule(p_past_head_moving, T, P, V) :-
	rule_configuration(p_past_head_moving, W, Min, Max),
	moving_value(T, P, head, W, 0, Min, Max, V).
person_rule(p_future_head_moving, T, P, V) :-
	rule_configuration(p_future_head_moving, W, Min, Max),
	moving_value(T, P, head, 0, W, Min, Max, V).
person_rule(p_future_past_head_moving, T, P, V) :-
	rule_configuration(p_future_past_head_moving, WPast, WFuture, Min, Max),
	moving_value(T, P, head, WPast, WFuture, Min, Max, V).
person_rule(p_past_hand_moving, T, P, V) :-
	rule_configuration(p_past_hand_moving, W, Min, Max),
	moving_value(T, P, hand, W, 0, Min, Max, V).
person_rule(p_future_hand_moving, T, P, V) :-
	rule_configuration(p_future_hand_moving, W, Min, Max),
	moving_value(T, P, hand, 0, W, Min, Max, V).
person_rule(p_future_past_hand_moving, T, P, V) :-
	rule_configuration(p_future_past_hand_moving, WPast, WFuture, Min, Max),
	moving_value(T, P, hand, WPast, WFuture, Min, Max, V).

% ---------------------------------------------------------------------------
% Person activity
% ---------------------------------------------------------------------------

evaluate_person_activity(T, P, A) :-
	rule_configuration_dynamic(s_person_mult, P, K),
	!,
	findall(V, person_rule(_, T, P, V), Vs),
	( Vs == [] -> M = 0 ; max_list(Vs, M) ),
	A is min(M * K, 1.0).
generate_person_activity(T) :-
	retractall(person_activity(T, _, _)),
	forall(person(P),
		( evaluate_person_activity(T, P, A) -> assertz(person_activity(T, P, A)) ; true )).
init_person_activity :-
	( test_mode([offline]) ->
		progress('generating persons actvity', forall(step_time(T), generate_person_activity(T)))
	; true ).
average_activity(T, Average) :-
	person_count(N),
	N > 0,
	findall(A, person_activity(T, _, A), As),
	sum_list(As, Sum),
	Average is Sum / N.

% ---------------------------------------------------------------------------
% Visibility
% ---------------------------------------------------------------------------

person_visible(T, P, Camera, V) :-
	( fixed_visible(P, Camera, H) ->
		( person_movement(T, P, State),
			fixed_visibility_regarding_state(Camera, Persons, States, F),
			memberchk(P, Persons),
			memberchk(State, States) ->
			V is min(max(H * F, 0), 1)
		; V = H )
	; future_past_person_visible(T, P, Camera, V) ).
future_past_person_visible(T, P, Camera, V) :-
	rule_configuration(s_person_visible_window, WPast, WFuture),
	person_visible_in_windows(T, P, Camera, WPast, WFuture, V).
person_visible_in_windows(T, P, Camera, WPast, WFuture, V) :-
	camera(Camera, X, Y, W, H, Parent, _),
	Camera >= 0,
	( is_moving_virtual_camera_id(Camera) ->
		virtual_id(Camera, VirtualId),
		person_moving_id(P, VirtualId)
	; true ),
	head_mean(T, P, Parent, WPast, WFuture, AX, AY),
	X =< AX, AX < X + W,
	Y =< AY, AY < Y + H,
	Sx is 1 - abs(X + W / 2 - AX) / (W / 2),
	( Parent =:= 3 -> F = 0.5 ; F = 1 ),
	Sy is 1 - min((F * AY - Y) / H, 1),
	V0 is min((Sx + Sy) / 2, 1),
	size_weight(T, P, Parent, WPast, WFuture, K),
	V is V0 * K.
% With s_person_size_weight(Reference, Exponent) a person is seen the better the
% larger his head is in the camera's own picture: the visibility is multiplied by
% min(1, (head height / picture height) / Reference) ^ Exponent, so that of two
% cameras that show the speaker the closer one wins.  A cut-out enlarges no
% detail, so it counts with the size of its parent camera's picture.
size_weight(T, P, Camera, WPast, WFuture, K) :-
	rule_configuration(s_person_size_weight, Reference, Exponent),
	head_size_mean(T, P, Camera, WPast, WFuture, Size),
	Size > 0,
	camera(Camera, _, H),
	!,
	K is min(1, Size / H / Reference) ** Exponent.
size_weight(_, _, _, _, _, 1).
% Mean head centre of P in Camera over the samples ahead and behind (both include T).
% While the cameras of a step are scored, each mean is computed once.
head_mean(T, P, Camera, WPast, WFuture, AX, AY) :-
	head_means(T, P, Camera, WPast, WFuture, m(AX, AY, _)).
% The mean height of the head boxes over the same samples.
head_size_mean(T, P, Camera, WPast, WFuture, Size) :-
	head_means(T, P, Camera, WPast, WFuture, m(_, _, Size)).
head_means(T, P, Camera, WPast, WFuture, Mean) :-
	scoring_step(T),
	!,
	( head_mean_cache(T, P, Camera, WPast, WFuture, Mean0) -> true
	; ( head_mean_now(T, P, Camera, WPast, WFuture, Mean1) -> Mean0 = Mean1 ; Mean0 = none ),
		assertz(head_mean_cache(T, P, Camera, WPast, WFuture, Mean0)) ),
	Mean = Mean0.
head_means(T, P, Camera, WPast, WFuture, Mean) :-
	head_mean_now(T, P, Camera, WPast, WFuture, Mean).
head_mean_now(T, P, Camera, WPast, WFuture, Mean) :-
	head_window_mean(T, P, Camera, WPast, WFuture, Mean),
	!.
head_mean_now(T, P, Camera, _, _, Mean) :-
	rule_configuration(s_person_visible_hold, Hold),
	head_pair(Camera, P),
	held_head(T, P, Camera, -1, Hold, Behind),
	( test_mode([realtime]) -> Mean = Behind
	; held_head(T, P, Camera, 1, Hold, Ahead),
		Behind = m(X0, Y0, S0),
		Ahead = m(X1, Y1, S1),
		X is (X0 + X1) / 2,
		Y is (Y0 + Y1) / 2,
		S is (S0 + S1) / 2,
		Mean = m(X, Y, S) ).
% With s_person_visible_hold(Hold) a tracker's gap of up to Hold on either side
% does not hide a person: the nearest heads before and after it stand in.  A
% person who leaves the picture has no head after it and is gone at once.  In
% real-time mode, where what follows is not known, the head last seen within
% Hold stands in.
held_head(T, P, Camera, Direction, Hold, m(CX, CY, Size)) :-
	step(S),
	frame_time(T, F),
	N is Hold // (2 * S),
	between(1, N, K),
	T1 is F + Direction * K * 2 * S,
	head(T1, Camera, _, CX, CY, _, Y0, _, Y1, P),
	!,
	Size is Y1 - Y0.
head_window_mean(T, P, Camera, WPast, WFuture, m(AX, AY, Size)) :-
	findall(h(CX, CY, Y0, Y1),
		( ( sample_times(T, 1, WFuture, Times) ; sample_times(T, -1, WPast, Times) ),
		member(T1, Times),
		head(T1, Camera, _, CX, CY, _, Y0, _, Y1, P) ),
		Heads),
	Heads \== [],
	heads_sums(Heads, 0, 0, 0, 0, SX, SY, SH, N),
	AX is SX / N,
	AY is SY / N,
	Size is SH / N.
heads_sums([], SX, SY, SH, N, SX, SY, SH, N).
heads_sums([h(X, Y, Y0, Y1)|Hs], SX0, SY0, SH0, N0, SX, SY, SH, N) :-
	SX1 is SX0 + X,
	SY1 is SY0 + Y,
	SH1 is SH0 + Y1 - Y0,
	N1 is N0 + 1,
	heads_sums(Hs, SX1, SY1, SH1, N1, SX, SY, SH, N).
pairs_mean(Points, AX, AY) :-
	pairs_sums(Points, 0, 0, 0, SX, SY, N),
	AX is SX / N,
	AY is SY / N.
pairs_sums([], SX, SY, N, SX, SY, N).
pairs_sums([X-Y|Ps], SX0, SY0, N0, SX, SY, N) :-
	SX1 is SX0 + X,
	SY1 is SY0 + Y,
	N1 is N0 + 1,
	pairs_sums(Ps, SX1, SY1, N1, SX, SY, N).
future_past_person_position(T, P, Camera, AX, AY) :-
	rule_configuration(s_person_visible_window, WPast, WFuture),
	camera(Camera, W, H),
	X = 0,
	Y = 0,
	head_mean(T, P, Camera, WPast, WFuture, AX, AY),
	X =< AX, AX < X + W,
	Y =< AY, AY < Y + H.

% ---------------------------------------------------------------------------
% History of decisions
% ---------------------------------------------------------------------------

last_output_parameters(T, Camera, Parameters) :-
	output(T0, C0, P0),
	T0 =< T,
	!,
	Camera = C0,
	Parameters = P0.
last_output_parameters(T, Camera, Duration, Parameters) :-
	history_summary(T, Summary),
	Summary = run(T0, C0, Start, _, _),
	Duration is T - Start,
	Camera = C0,
	output(T0, C0, P0),
	!,
	Parameters = P0.
% The newest output at or before T (time T0, camera C0), the start of its run and
% the newest output before the run (time TP, camera Previous; none when there is
% none).  Within a step, where it is asked many times, it is computed once.
history_summary(T, Summary) :-
	( history_cache(T, Summary0) -> true
	; findall(T1-C1, ( output(T1, C1, _), T1 =< T ), [T0-C0|Older]),
		previous_run(Older, C0, T0, Start, Previous, TP),
		Summary0 = run(T0, C0, Start, Previous, TP),
		( step_in_progress(T) -> assertz(history_cache(T, Summary0)) ; true ) ),
	Summary = Summary0.
% The run of Camera begins after the newest earlier output with another camera.
previous_run([], _, Start, Start, none, none).
previous_run([T1-C1|Older], Camera, Start0, Start, Previous, TP) :-
	( C1 == Camera -> previous_run(Older, Camera, T1, Start, Previous, TP)
	; Start = Start0, Previous = C1, TP = T1 ).
last_output(T, Camera) :-
	last_output_parameters(T, Camera, _).
last_output(T, Camera, Duration) :-
	last_output_parameters(T, Camera, Duration, _).
last_output_optimized(T, Camera) :-
	last_output_optimized(T, Camera, _).
last_output_optimized(T, Camera, Duration) :-
	( last_output_actual(T, C0, D0) -> Camera = C0, Duration = D0
	; last_output(T, Camera, Duration) ).
cache_last_output(T) :-
	retractall(last_output_actual(_, _, _)),
	( last_output(T, Camera, Duration) -> assertz(last_output_actual(T, Camera, Duration)) ; true ).
pred_last_output(T, Candidate, Previous, Duration) :-
	pred_last_output_parameters(T, Candidate, Previous, Duration, _).
pred_last_output_parameters(T, Candidate, Previous, Duration, PreviousParameters) :-
	history_summary(T, run(T0, C0, Start, Previous0, TP)),
	( C0 \== Candidate ->
		Previous = C0,
		Duration = 0,
		output(T0, C0, P0),
		!,
		PreviousParameters = P0
	; Previous0 \== none,
		Previous = Previous0,
		Duration is T - Start,
		output(TP, Previous0, P1),
		!,
		PreviousParameters = P1 ).
no_output_yet :-
	\+ output(_, _, _).
shown_before(T, Camera) :-
	output(T0, Camera, _),
	T0 < T,
	!.
% The camera shown before the current one.
camera_before_current(T, Previous) :-
	last_output(T, Current),
	pred_last_output(T, Current, Previous, _).

% ---------------------------------------------------------------------------
% Additive camera rules
% ---------------------------------------------------------------------------

add_camera_rule(c_anti_swap, T, C, 1) :-
	rule_configuration(c_anti_swap, MinDuration),
	last_output_optimized(T, C, D),
	D < MinDuration.
add_camera_rule(c_const, _, C, V) :-
	rule_configuration_dynamic(c_const, C, V).
add_camera_rule(c_const_model, _, C, V) :-
	model_state(State),
	rule_configuration(c_const_model, C, V, State).
add_camera_rule(c_initial_random_camera, _, C, 1) :-
	rule_configuration(c_initial_random_camera),
	C >= 0,
	no_output_yet.
add_camera_rule(c_random_camera, _, C, 1) :-
	rule_configuration(c_random_camera),
	C >= 0.
add_camera_rule(c_person_activity, T, C, V) :-
	rule_configuration(c_person_activity),
	person_activity_value(T, C, V).
add_camera_rule(c_intro_physical, T, C, V) :-
	rule_configuration(c_intro_physical),
	model_state(intro),
	C >= 0,
	\+ shown_before(T, C),
	( add_camera_rule(c_person_activity, T, C, Q) -> true ; Q = 0 ),
	V is 2 * (1 - Q).
add_camera_rule(c_summarization1, T, C, V) :-
	summarization_threshold(c_summarization1, Threshold),
	is_empty_camera(C),
	average_activity(T, A),
	V is (1 - A) * Threshold.
add_camera_rule(c_summarization2, T, C, 1) :-
	summarization_threshold(c_summarization2, Threshold),
	is_empty_camera(C),
	average_activity(T, A),
	A < Threshold.
add_camera_rule(c_summarization3, T, C, V) :-
	summarization_threshold(c_summarization3, Threshold),
	is_empty_camera(C),
	average_activity(T, A),
	step(S),
	Tp is T - S,
	average_activity(Tp, Ap),
	V is (1 - abs(A - Ap)) * Threshold.
add_camera_rule(c_summarization4, T, C, 100) :-
	rule_configuration(c_summarization4),
	is_empty_camera(C),
	findall(A, person_activity(T, _, A), As),
	sum_list(As, Sum),
	Sum =:= 0.
add_camera_rule(c_past_slide_exp, T, C, V) :-
	rule_configuration(c_past_slide_exp, E),
	is_silverscreen_virtual_camera_id(C),
	camera(C, _, _, _, _, Parent, _),
	findall(G, ( slide(G, Parent), G > T - E, G =< T ), Gs),
	Gs \== [],
	max_list(Gs, G0),
	camera_exp_base(K),
	V is 1 - exp(-K * (E - (T - G0)) / E).
add_camera_rule(c_future_slide_exp, T, C, V) :-
	rule_configuration(c_future_slide_exp, E),
	is_silverscreen_virtual_camera_id(C),
	camera(C, _, _, _, _, Parent, _),
	findall(G, ( slide(G, Parent), G > T, G =< T + E ), Gs),
	Gs \== [],
	min_list(Gs, G0),
	camera_exp_base(K),
	V is 1 - exp(-K * (E - (G0 - T)) / E).
% Sum over the persons of activity x visibility, divided by the person count;
% answers when some person has activity 0 or is visible in the camera.
person_activity_value(T, C, V) :-
	C >= 0,
	person_count(N),
	N > 0,
	findall(A-Vis, ( person_activity(T, P, A), ( person_visible(T, P, C, Vis) -> true ; Vis = none ) ), L),
	\+ \+ ( member(A1-Vis1, L), ( A1 =:= 0 ; Vis1 \== none ) ),
	findall(X, ( member(A2-Vis2, L), Vis2 \== none, A2 > 0, X is A2 * Vis2 ), Xs),
	sum_list(Xs, Sum),
	V is Sum / N.
summarization_threshold(Key, Threshold) :-
	rule_configuration(Key, Configured),
	( temp_configuration(Key, Temp) -> Threshold = Temp ; Threshold = Configured ).

% ---------------------------------------------------------------------------
% Multiplicative camera rules
% ---------------------------------------------------------------------------

mult_camera_rule(c_anti_quick, T, C, V) :-
	rule_configuration(c_anti_quick, Min, Max),
	last_output_optimized(T, Current, D),
	C \== Current,
	( D < Min -> V = 0
	; camera_exp_base(K),
		X is 1 - exp(-K * (D - Min) / (Max - Min)),
		ease(X, V) ).
% With c_keep_current(Factor) the camera shown keeps a lead: another takes over
% only when it scores Factor times better, so near ties do not swap back and forth.
mult_camera_rule(c_keep_current, T, C, F) :-
	rule_configuration(c_keep_current, F),
	last_output_optimized(T, C, _).
mult_camera_rule(c_anti_lazy, T, C, V) :-
	anti_lazy_value(T, C, V).
mult_camera_rule(c_virtual_parent_anti_lazy, T, C, V) :-
	rule_configuration(c_virtual_parent_anti_lazy),
	last_output_optimized(T, Current, _),
	parent_camera(Current, C),
	anti_lazy_value(T, Current, V).
mult_camera_rule(c_virtual_supress_first, _, C, 0) :-
	rule_configuration(c_virtual_supress_first),
	parent_camera(C, _),
	no_output_yet.
mult_camera_rule(c_virtual_supress_same_parent, T, C, 0) :-
	rule_configuration(c_virtual_supress_same_parent),
	parent_camera(C, P),
	last_output_optimized(T, Current, _),
	C \== Current,
	parent_camera(Current, P).
mult_camera_rule(c_virtual_supress_other_parent, T, C, 0) :-
	rule_configuration(c_virtual_supress_other_parent),
	parent_camera(C, P),
	last_output_optimized(T, Current, _),
	Current \== P,
	Current \== C,
	\+ camera_before_current(T, C).
mult_camera_rule(c_virtual_supress_parent, _, C, 0) :-
	rule_configuration(c_virtual_supress_parent, Parent),
	is_virtual_camera(C, Parent).
mult_camera_rule(c_intro_virtual_supress, _, C, 0) :-
	rule_configuration(c_intro_virtual_supress),
	model_state(intro),
	parent_camera(C, _).
mult_camera_rule(c_finish_virtual_supress, _, C, 0) :-
	rule_configuration(c_finish_virtual_supress),
	model_state(finish),
	parent_camera(C, _).
mult_camera_rule(c_intro_physical, T, C, 0) :-
	rule_configuration(c_intro_physical),
	model_state(intro),
	C >= 0,
	shown_before(T, C).
mult_camera_rule(c_summarization_supress, _, C, 0) :-
	rule_configuration(c_summarization_supress),
	is_empty_camera(C),
	no_output_yet.
anti_lazy_value(T, C, V) :-
	rule_configuration(c_anti_lazy, Min, Max),
	last_output_optimized(T, C0, D),
	C0 == C,
	( D < Min -> V = 1
	; camera_exp_base(K),
		X is exp(-K * (D - Min) / (Max - Min)),
		ease(X, V0),
		V is max(V0, 0.00001) ).

% ---------------------------------------------------------------------------
% Model of the lecture
% ---------------------------------------------------------------------------

model_rule(m_undefined_intro, undefined, _, intro) :-
	rule_configuration(m_undefined_intro).
model_rule(m_intro_presentation, intro, T, presentation) :-
	rule_configuration(m_intro_presentation),
	\+ ( is_physical_camera(C), \+ shown_before(T, C) ).
model_rule(m_intro_presentation, intro, T, presentation) :-
	rule_configuration(m_intro_presentation, Duration),
	begin(B),
	T - B >= Duration.
model_rule(m_presentation_finish, presentation, T, finish) :-
	rule_configuration(m_presentation_finish, Duration),
	end(E),
	E - T =< Duration.
set_model_state(State) :-
	retractall(model_state(_)),
	assertz(model_state(State)).
update_model_state(T) :-
	( model_state(S0) -> true ; S0 = undefined ),
	( model_rule(_, S0, T, S1) -> set_model_state(S1) ; true ).

% ---------------------------------------------------------------------------
% Entry predicates for the host
% ---------------------------------------------------------------------------

init :-
	declare_user_predicates,
	declare_working_memory,
	( test_mode([realtime]) -> clear_event_facts ; true ),
	import,
	progress('import doz', custom_init),
	init_head,
	init_hand,
	init_moves_known,
	init_speaking_known,
	init_persons,
	init_virtual_cameras,
	init_person_activity,
	init_main.
% In real-time mode the cut-outs are placed step by step, so a restart places
% them anew.
init_main :-
	retractall(output(_, _, _)),
	retractall(decision(_, _)),
	retractall(temp_configuration(_, _)),
	retractall(last_output_actual(_, _, _)),
	retractall(last_frame(_, _)),
	seed_random_choices,
	set_model_state(undefined),
	( setup_events(List) -> export(setup, 0, List) ; true ),
	( test_mode([realtime, half_realtime]) -> retractall(person_activity(_, _, _)) ; true ),
	( test_mode([realtime]) ->
		retractall(moving_virtual_camera(_, _, _, _, _, _, _, _)),
		retractall(moving_virtual_camera_last(_, _, _, _, _, _, _))
	; true ).
% Ties and the random rules draw from a generator seeded at every restart, so the
% same input gives the same edit (seed 0 when the configuration names none).
seed_random_choices :-
	( rule_configuration(s_random_seed, Seed) -> true ; Seed = 0 ),
	set_random(seed(Seed)).
setup_events(List) :-
	findall((Name, Value), rule_configuration(setup, Name, Value), List),
	List \== [].
% Every step of the recording up to the one of T that no earlier call made.
real_time_generate(T) :-
	( test_mode([realtime]) ->
		step(S),
		forall(new_frame(real_time, T, T1),
			( generate_doz_heads(T1),
			generate_all_head_move(T1, S),
			generate_all_hand_move(T1, S) ))
	; true ).
main_step(T, Output) :-
	real_time_generate(T),
	realtime_step(T, Output).
realtime_step(T, Output) :-
	setup_call_cleanup(start_step(T), once(decide_step(T, Output)), end_step).
start_step(T) :-
	end_step,
	assertz(step_in_progress(T)).
end_step :-
	retractall(step_in_progress(_)),
	retractall(history_cache(_, _)).
decide_step(T, Output) :-
	evaluate_cameras(T, Scores),
	find_best_camera(T, Scores, Camera, How),
	( explain_decisions -> explanation(T, Camera, How, Scores, Text) ; true ),
	insert_output(T, Camera, Scores, Output),
	record_output(T, Camera, Output),
	( explain_decisions ->
		retractall(decision_explanation(_)),
		assertz(decision_explanation(Text))
	; true ).

% ---------------------------------------------------------------------------
% Scoring and choice
% ---------------------------------------------------------------------------

evaluate_cameras(T, Scores) :-
	( test_mode([realtime]) -> update_virtual_cameras(T) ; true ),
	( test_mode([realtime, half_realtime]) -> generate_person_activity(T) ; true ),
	cache_last_output(T),
	update_model_state(T),
	set_virtual_camera_time(T),
	findall(C, camera(C), Cameras),
	retractall(head_mean_cache(_, _, _, _, _, _)),
	assertz(scoring_step(T)),
	score_cameras(Cameras, T, [], Scores),
	retractall(scoring_step(_)),
	retractall(head_mean_cache(_, _, _, _, _, _)),
	( garbage_collector(T) -> true ; true ).
% Built from the last camera enumerated to the first.
score_cameras([], _, Scores, Scores).
score_cameras([C|Cs], T, Acc, Scores) :-
	( camera_score(T, C, Score) -> score_cameras(Cs, T, [(C, Score)|Acc], Scores)
	; score_cameras(Cs, T, Acc, Scores) ).
camera_score(T, C, Score) :-
	findall(V, add_camera_rule(_, T, C, V), Vs),
	Vs \== [],
	sum_list(Vs, Sum),
	findall(M, mult_camera_rule(_, T, C, M), Ms),
	sum_product(Ms, Product),
	Score is Sum * Product,
	Score > 0.
find_best_camera(T, Scores, Camera) :-
	find_best_camera(T, Scores, Camera, _).
% How: best (one camera scores highest), kept (a tie that the current camera is
% part of) or drawn(N) (drawn at random among N tied cameras).
find_best_camera(T, Scores, Camera, How) :-
	Scores \== [],
	findall(S, member((_, S), Scores), Ss),
	max_list(Ss, Best),
	findall(C, ( member((C, S1), Scores), S1 =:= Best ), Tied),
	( Tied = [Camera] -> How = best
	; last_output_optimized(T, Current), memberchk(Current, Tied) -> Camera = Current, How = kept
	; length(Tied, N), I is random(N), nth0(I, Tied, Camera), How = drawn(N) ).

% ---------------------------------------------------------------------------
% Explanation of a decision (asked for by the host with the fact explain_decisions)
% ---------------------------------------------------------------------------

% One line: the chosen camera, the additive rule that gave it most, every rule's
% value for it, how a tie was broken, and the candidates best first.
explanation(T, Camera, How, Scores, Text) :-
	findall(V-R, add_camera_rule(R, T, Camera, V), Adds0),
	sort(0, @>=, Adds0, Adds),
	( Adds = [_-Top|_] -> true ; Top = none ),
	findall(R-M, ( mult_camera_rule(R, T, Camera, M), M =\= 1 ), Mults),
	( memberchk((Camera, Score), Scores) -> true ; Score = 0 ),
	findall(S-C, member((C, S), Scores), Pairs0),
	sort(0, @>=, Pairs0, Pairs),
	with_output_to(string(Text),
		( format("~w: camera ~w chosen by ~w (", [T, Camera, Top]),
		explain_terms(Adds, ' + '),
		forall(member(R2-M2, Mults), format(" x ~w ~4f", [R2, M2])),
		format(" = ~4f, ~w); candidates:", [Score, How]),
		explain_candidates(Pairs, ' ') )).
explain_terms([], _).
explain_terms([V-R|Rest], Separator) :-
	format("~w ~4f", [R, V]),
	forall(member(V1-R1, Rest), format("~w~w ~4f", [Separator, R1, V1])).
explain_candidates([], _).
explain_candidates([S-C|Rest], Separator) :-
	format("~w~w ~4f", [Separator, C, S]),
	explain_candidates(Rest, ', ').

% ---------------------------------------------------------------------------
% Building and recording the output
% ---------------------------------------------------------------------------

output_rule_order(o_basic).
output_rule_order(o_summarization_fadeX).
output_rule_order(o_virtual_cameras_zooming_moving).
output_rule_order(o_virtual_cameras_simple).
output_rule_order(o_pip_in_third_camera).
output_rule_order(o_pip_background_camera).
output_rule_order(o_perspective_cameras_simple).
output_rule_order(o_logo).
output_rule_order(o_summarization_fade_out).
output_rule_order(o_summarization_fade_in).
insert_output(T, Camera, Scores, Output) :-
	findall(Rule, output_rule_order(Rule), Rules),
	apply_output_rules(Rules, T, Camera, Scores, [], Output).
apply_output_rules([], _, _, _, List, List).
apply_output_rules([Rule|Rules], T, Camera, Scores, List0, List) :-
	( output_rule(Rule, T, Camera, List0, Scores, List1) -> true ; List1 = List0 ),
	apply_output_rules(Rules, T, Camera, Scores, List1, List).
record_output(T, Camera, Output) :-
	\+ ( last_output_parameters(T, C0, P0), C0 == Camera, P0 == Output ),
	retractall(history_cache(_, _)),
	asserta(output(T, Camera, Output)),
	assertz(decision(T, Camera)),
	export(output, T, Output),
	flush_output.

% ---------------------------------------------------------------------------
% Garbage collector
% ---------------------------------------------------------------------------

oldest_output_time(T) :-
	predicate_property(output(_, _, _), number_of_clauses(Count)),
	Count > 0,
	nth_clause(output(_, _, _), Count, Ref),
	clause(output(T, _, _), true, Ref).
% In the offline modes heads, movements and slides were made for the whole
% recording at init; they stay, so that a restart with init_main sees them again.
garbage_collector(T) :-
	rule_configuration(s_garbage_collector, Window),
	Cutoff is T - Window,
	( once(( output(T1, _, _), T1 >= Cutoff )), oldest_output_time(Oldest), Oldest < Cutoff ->
		forall(( output(T0, C0, P0), T0 < Cutoff ), retract(output(T0, C0, P0))),
		retractall(history_cache(_, _))
	; true ),
	( test_mode([realtime]) ->
		( once(( slide(T2, _), T2 >= Cutoff )) ->
			forall(( slide(T3, C3), T3 < Cutoff ), retract(slide(T3, C3)))
		; true ),
		forall(( head(T4, A1, A2, A3, A4, A5, A6, A7, A8, A9), T4 < Cutoff ),
			retract(head(T4, A1, A2, A3, A4, A5, A6, A7, A8, A9))),
		forall(( head_move(T5, B1, B2, B3), T5 < Cutoff ), retract(head_move(T5, B1, B2, B3))),
		forall(( hand_move(T6, D1, D2, D3), T6 < Cutoff ), retract(hand_move(T6, D1, D2, D3)))
	; true ),
	( test_mode([realtime, half_realtime]) -> forget_person_activity(Cutoff) ; true ).
% The activities of the real-time modes are made step by step, oldest first: drop
% them from the oldest on, so that a step costs only what it removes.
forget_person_activity(Cutoff) :-
	( once(person_activity(T, _, _)), T < Cutoff ->
		retractall(person_activity(T, _, _)),
		forget_person_activity(Cutoff)
	; true ).

% ---------------------------------------------------------------------------
% Virtual cameras
% ---------------------------------------------------------------------------


init_virtual_cameras :-
	( rule_configuration(s_fixed_virtual_cameras, _, _, _, _, _) ->
		progress('generating fixed virtual cameras', init_fixed_virtual_cameras)
	; true ),
	( test_mode([realtime]) -> true
	; ( moving_configuration(_) ->
			progress('generating filtered head move', generate_filtered_head_move),
			progress('generating moving virtual cameras', generate_moving_virtual_cameras)
		; true ),
		( rule_configuration(s_silverscreen_virtual_cameras, _) ->
			progress('generating silverscreen virtual cameras', init_silverscreen_virtual_cameras)
		; true ) ).
init_fixed_virtual_cameras :-
	forall(rule_configuration(s_fixed_virtual_cameras, Parent, VirtualId, Zoom, CX, CY),
		( retractall(virtual_camera(Parent, VirtualId, _, _, _)),
		assertz(virtual_camera(Parent, VirtualId, Zoom, CX, CY)) )).
% Real-time mode: the cut-outs that follow persons, for every step of the recording
% up to the one of T that no earlier call placed them for, and the boards.
update_virtual_cameras(T) :-
	( moving_configuration(_) ->
		forall(new_frame(moving_update, T, T1), init_moving_virtual_cameras(T1))
	; true ),
	( rule_configuration(s_silverscreen_virtual_cameras, _) -> init_silverscreen_virtual_cameras ; true ).

% Boards: the last board of each camera is its camera 400 with the board's corners.
init_silverscreen_virtual_cameras :-
	rule_configuration(s_silverscreen_virtual_cameras, AspectRatio),
	forall(silverscreen(_, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4),
		( Id is Camera * 10000 + 400,
		retractall(virtual_camera(Camera, 400, _, _, _)),
		assertz(virtual_camera(Camera, 400, 1, 0, 0)),
		retractall(perspective_virtual_camera(Id, _, _, _, _, _, _, _, _, _)),
		assertz(perspective_virtual_camera(Id, X1, Y1, X2, Y2, X3, Y3, X4, Y4, AspectRatio)) )).

% The values of s_moving_virtual_cameras as one term.
moving_configuration(mv(Zoom, VerticalOffset, SizeX, SizeY, PastWindow, FutureWindow, Period,
		Threshold, XWeight)) :-
	rule_configuration(s_moving_virtual_cameras, Zoom, _, VerticalOffset, SizeX, SizeY,
		PastWindow, FutureWindow, Period, Threshold, XWeight).
moving_person(P, Z) :-
	person(P),
	person_moving_id(P, Z).

% The position a moving camera uses: the first head of the person in the camera
% at T, as its centre x and top edge.
head_top(T, Camera, P, X, Y) :-
	head(T, Camera, _, X, _, _, Y, _, _, P),
	!.
% Mean of the head tops ahead (Direction 1) or behind (-1) over Window.
head_top_mean(T, Camera, P, Direction, Window, X, Y) :-
	findall(X0-Y0, ( sample_time(T, Direction, Window, T1), head_top(T1, Camera, P, X0, Y0) ), Points),
	Points \== [],
	pairs_mean(Points, X, Y).
% The mean of the forward and the backward mean (of the one that exists).
combined_mean(none, none, _, _) :-
	!,
	fail.
combined_mean(Forward, none, X, Y) :-
	!,
	Forward = X-Y.
combined_mean(none, Backward, X, Y) :-
	!,
	Backward = X-Y.
combined_mean(XF-YF, XB-YB, X, Y) :-
	X is (XF + XB) / 2,
	Y is (YF + YB) / 2.

% Offline modes: the forward and backward means of every camera and person, for
% every step, are computed in one pass over the steps (sliding sums) and handed
% to the moving-camera sweep without being stored one fact per step.
generate_filtered_head_move.
generate_moving_virtual_cameras :-
	moving_configuration(Config),
	retractall(moving_virtual_camera(_, _, _, _, _, _, _, _)),
	retractall(moving_virtual_camera_last(_, _, _, _, _, _, _)),
	forall(( is_physical_camera(Camera), moving_person(P, Z), once(head(_, Camera, P)) ),
		sweep_moving_camera(Config, Camera, P, Z)).
sweep_moving_camera(Config, Camera, P, Z) :-
	begin(B),
	Config = mv(_, _, _, _, PastWindow, FutureWindow, Period, _, _),
	end(E),
	step(S),
	N is (E - B) // S,
	findall(Sample, ( between(0, N, K), T is B + K * S,
			( head_top(T, Camera, P, X, Y) -> Sample = s(1, X, Y) ; Sample = s(0, 0, 0) ) ),
		Samples),
	prefix_sums(Samples, 0, 0, 0, Sums),
	SumsTerm =.. [sums|Sums],
	NF is max(0, ceiling(FutureWindow / S)),
	NB is max(0, ceiling(PastWindow / S)),
	Ahead is round(Period / S),
	findall(Mean, ( between(0, N, K2), means_at(SumsTerm, N, K2, NF, NB, Mean) ), Means),
	drop_means(Ahead, Means, Targets),
	sweep_steps(Means, Targets, B, S, Config, Camera, Z).
% The means one period ahead: the same list, Ahead places on.
drop_means(0, Means, Means) :-
	!.
drop_means(_, [], []) :-
	!.
drop_means(K, [_|Means], Targets) :-
	succ(K1, K),
	drop_means(K1, Means, Targets).
% One frame a step, so no choice point may stay behind (a long recording has many).
sweep_steps([], _, _, _, _, _, _).
sweep_steps([Current|Means], Targets, T, S, Config, Camera, Z) :-
	( Targets = [Target|Targets1] -> true ; Target = none, Targets1 = [] ),
	once(move_moving_camera(Config, T, Camera, Z, Current, Target)),
	T1 is T + S,
	sweep_steps(Means, Targets1, T1, S, Config, Camera, Z).
% Sums of count, x and y over the samples before index K (K = 0..N+1).
prefix_sums([], C, X, Y, [s(C, X, Y)]).
prefix_sums([s(C0, X0, Y0)|Ss], C, X, Y, [s(C, X, Y)|Rest]) :-
	C1 is C + C0,
	X1 is X + X0,
	Y1 is Y + Y0,
	prefix_sums(Ss, C1, X1, Y1, Rest).
window_mean(Sums, N, From, To, Mean) :-
	F is max(From, 0),
	L is min(To, N),
	( F > L -> Mean = none
	; I0 is F + 1,
		I1 is L + 2,
		arg(I0, Sums, s(C0, X0, Y0)),
		arg(I1, Sums, s(C1, X1, Y1)),
		C is C1 - C0,
		( C =:= 0 -> Mean = none ; MX is (X1 - X0) / C, MY is (Y1 - Y0) / C, Mean = MX-MY ) ).
means_at(Sums, N, K, NF, NB, Mean) :-
	( NF > 0 -> KF is K + NF - 1, window_mean(Sums, N, K, KF, Forward) ; Forward = none ),
	( NB > 0 -> KB is K - NB + 1, window_mean(Sums, N, KB, K, Backward) ; Backward = none ),
	( combined_mean(Forward, Backward, X, Y) -> Mean = X-Y ; Mean = none ).

% Real-time mode: the means come from the heads known now.
init_moving_virtual_cameras(T) :-
	moving_configuration(Config),
	Config = mv(_, _, _, _, PastWindow, FutureWindow, Period, _, _),
	forall(( moving_person(P, Z), is_physical_camera(Camera) ),
		( realtime_mean(T, Camera, P, PastWindow, FutureWindow, Current),
		T1 is T + Period,
		realtime_mean(T1, Camera, P, PastWindow, FutureWindow, Target),
		move_moving_camera(Config, T, Camera, Z, Current, Target) )).
realtime_mean(T, Camera, P, PastWindow, FutureWindow, Mean) :-
	( head_top_mean(T, Camera, P, 1, FutureWindow, XF, YF) -> Forward = XF-YF ; Forward = none ),
	( head_top_mean(T, Camera, P, -1, PastWindow, XB, YB) -> Backward = XB-YB ; Backward = none ),
	( combined_mean(Forward, Backward, X, Y) -> Mean = X-Y ; Mean = none ).

% One update of the moving camera Z of Camera at T, from the current mean and the
% mean one period ahead.
move_moving_camera(_, _, _, _, none, _) :-
	!.
move_moving_camera(mv(Zoom, VerticalOffset, SizeX, SizeY, _, _, Period, Threshold, XWeight),
		T, Camera, Z, S-M, Target) :-
	camera(Camera, X0, Y0, W, H),
	step(Step),
	HW is W / Zoom / 2,
	HH is H / Zoom / 2,
	Off is HH * VerticalOffset,
	( moving_virtual_camera_last(Camera, Z, _, Z0, XL, YL, _) ->
		( Target = SX-MY,
			Q is YL - Off,
			Steps is Period / Step,
			PX is XL + (SX - XL) / Steps,
			PY is Q + (MY - Q) / Steps,
			DX is XWeight * (SX - S) / W,
			DY is (MY - M) / H,
			Limit is sqrt(XWeight * XWeight + 1) * Threshold * Period,
			DX * DX + DY * DY > Limit * Limit ->
			clamp_centre(PX, PY, Off, X0, Y0, W, H, HW, HH, X, Y),
			( X =:= XL, Y =:= YL, Zoom =:= Z0 -> true
			; record_moving_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY) )
		; true )
	; clamp_centre(S, M, Off, X0, Y0, W, H, HW, HH, X, Y),
		record_moving_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY) ).
clamp_centre(PX, PY, Off, X0, Y0, W, H, HW, HH, X, Y) :-
	X is round(min(max(X0 + HW, PX), X0 + W - HW)),
	Y is round(min(max(Y0 + HH, PY + Off), Y0 + H - HH)).
record_moving_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY) :-
	retractall(moving_virtual_camera(T, Camera, Z, _, _, _, _, _)),
	asserta(moving_virtual_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY)),
	retractall(moving_virtual_camera_last(Camera, Z, _, _, _, _, _)),
	assertz(moving_virtual_camera_last(Camera, Z, T, Zoom, X, Y, SizeX)).

% Installs the moving cameras decided at the steps of the recording since the last
% call, up to the step of T, oldest first; at begin all are removed first.  A
% moving camera stays where it was last put.
set_virtual_camera_time(T) :-
	( begin(T) ->
		forall(( virtual_camera(Parent, V, _, _, _), V >= 200, V =< 299 ),
			retractall(virtual_camera(Parent, V, _, _, _))),
		retractall(virtual_camera_size(_, _, _, _)),
		retractall(last_frame(virtual_camera, _))
	; true ),
	forall(new_frame(virtual_camera, T, T1), install_moving_cameras(T1)).
install_moving_cameras(T) :-
	forall(moving_virtual_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY),
		( retractall(virtual_camera(Camera, Z, _, _, _)),
		assertz(virtual_camera(Camera, Z, Zoom, X, Y)),
		retractall(virtual_camera_size(Camera, Z, _, _)),
		assertz(virtual_camera_size(Camera, Z, SizeX, SizeY)) )).

% ---------------------------------------------------------------------------
% Output rules
% ---------------------------------------------------------------------------

list_camera(List, Camera) :-
	memberchk(('Camera', C), List),
	!,
	Camera = C.
replace_camera([], Camera, [('Camera', Camera)]).
replace_camera([Pair|Pairs], Camera, New) :-
	( Pair = ('Camera', _) -> New = New1 ; New = [Pair|New1] ),
	replace_camera(Pairs, Camera, New1).
is_perspective_camera(Camera) :-
	perspective_virtual_camera(Camera, _, _, _, _, _, _, _, _, _),
	!.
% A virtual camera that is a cut-out (not a rectified board): parent, zoom and
% centre as fractions of the parent picture.
cut_out(Camera, Parent, Zoom, PX, PY) :-
	camera(Camera, _, _, _, _, Parent, VirtualId),
	Parent =\= Camera,
	\+ is_perspective_camera(Camera),
	virtual_camera_percent(Parent, VirtualId, Zoom, PX, PY),
	!.
is_cut_out_or_physical(Camera) :-
	( is_physical_camera(Camera) -> true ; cut_out(Camera, _, _, _, _) ).
switch_on(Switch) :-
	Switch =\= 0.
output_rule(o_basic, _, Camera, _, _, [('Camera', Camera)]).

% Fading to the empty camera, the previous camera goes first in the list, so that
% it is the picture that fades (the editor reads the first pair named camera).
output_rule(o_summarization_fadeX, T, _, List, _, New) :-
	rule_configuration(o_summarization_fadeX, F),
	list_camera(List, D),
	pred_last_output(T, D, J, E),
	E < F,
	step(S),
	( D =:= -1 ->
		P is 100 * E / F,
		PEnd is min(100 * (E + S) / F, 100),
		append([(camera, J)|List], [(effect1, fade), (fadepercent, P), (fadecolor, '0x00ffffff'),
			(audioeffect1, audiofade), (audiofadepercentbegin, P), (audiofadepercentend, PEnd)], New)
	; J =:= -1 ->
		P is 100 * (F - E) / F,
		PEnd is max(100 * (F - E - S) / F, 0),
		append(List, [(effect1, fade), (fadepercent, P), (fadecolor, '0x00ffffff'),
			(audioeffect1, audiofade), (audiofadepercentbegin, P), (audiofadepercentend, PEnd)], New) ).
output_rule(o_virtual_cameras_zooming_moving, T, _, List, _, New) :-
	rule_configuration(o_virtual_cameras_zooming_moving, F, ZoomSwitch, PanSwitch),
	list_camera(List, D),
	\+ is_perspective_camera(D),
	pred_last_output(T, D, G, E),
	zooming_moving(D, G, E, F, ZoomSwitch, PanSwitch, Camera, R, CX, CY),
	replace_camera(List, Camera, List1),
	append(List1, [(effect2, zoom), (zoomratio, R), (zoomcenterx, CX), (zoomcentery, CY)], New).
output_rule(o_virtual_cameras_simple, _, _, List, _, New) :-
	rule_configuration(o_virtual_cameras_simple),
	list_camera(List, C),
	cut_out(C, P, Zoom, PX, PY),
	camera(C, _, _, _, _, P, V),
	replace_camera(List, P, List1),
	append(List1, [('EffectVCS1', 'ZoomVCS1'), ('ZoomVCS1Ratio', Zoom), ('ZoomVCS1CenterX', PX),
		('ZoomVCS1CenterY', PY)], List2),
	( virtual_camera_size(P, V, SX, SY) ->
		Left is (1 - SX) / 2,
		Top is (1 - SY) / 2,
		Right is 1 - (1 - SX) / 2,
		Bottom is 1 - (1 - SY) / 2,
		append(List2, [('EffectVCS2', 'CropVCS2'), ('CropVCS2Left', Left), ('CropVCS2Top', Top),
			('CropVCS2Right', Right), ('CropVCS2Bottom', Bottom)], New)
	; New = List2 ).
output_rule(o_pip_in_third_camera, T, Chosen, List, _, New) :-
	rule_configuration(o_pip_in_third_camera),
	Chosen >= 0,
	camera_parent_or_self(Chosen, Parent),
	Parent =\= 3,
	pred_last_output(T, Chosen, 3, _),
	camera(3, _, _, W3, _),
	findall(AX, ( person(P), future_past_person_position(T, P, 3, AX, _) ), Xs),
	Xs \== [],
	Half is W3 / 2,
	( forall(member(X, Xs), X >= Half) -> CenterX = 0.2, Mirror = 2
	; forall(member(X, Xs), X < Half) -> CenterX = 0.8, Mirror = 1 ),
	( Parent =:= Mirror -> Flip = [(effect3, hmirror)] ; Flip = [] ),
	append(Flip, [(effect4, stack), (stackcamera, 1000000), (effect5, basic), (basiccamera, 3),
		(effect6, pip), (pipcamera, 1000000), (pipcenterx, CenterX), (pipcentery, '0.2'),
		(pipratio, '0.4')], Inset),
	append(List, Inset, New).
output_rule(o_pip_background_camera, _, _, List, Scores, New) :-
	rule_configuration(o_pip_background_camera, Board, CX1, CY1, RX1, RY1, CX2, CY2, RX2, RY2),
	model_state(presentation),
	memberchk((Board, _), Scores),
	\+ ( member((C, _), Scores), ( C < 0 ; C =:= 3 ; C =:= 4 ) ),
	list_camera(List, Shown),
	Shown >= 0,
	board_corners(Board, Parent, Corners),
	Corners = [X1, Y1, X2, Y2, X3, Y3, X4, Y4],
	append(List, [('EffectPBC1', 'StackPBC1'), ('StackPBC1Camera', 1000000),
		('EffectPBC2', 'BasicPBC2'), ('BasicPBC2Camera', Parent),
		('EffectPBC3', 'PerspectivePBC3'), ('PerspectivePBC3X1', X1), ('PerspectivePBC3Y1', Y1),
		('PerspectivePBC3X2', X2), ('PerspectivePBC3Y2', Y2), ('PerspectivePBC3X3', X3),
		('PerspectivePBC3Y3', Y3), ('PerspectivePBC3X4', X4), ('PerspectivePBC3Y4', Y4),
		('EffectPBC4', 'StackPBC4'), ('StackPBC4Camera', 1000001),
		('EffectPBC5', 'BasicPBC5'), ('BasicPBC5Camera', 1000002),
		('EffectPBC6', 'PIPPBC6'), ('PIPPBC6Camera', 1000001), ('PIPPBC6CenterX', CX1),
		('PIPPBC6CenterY', CY1), ('PIPPBC6RatioX', RX1), ('PIPPBC6RatioY', RY1),
		('EffectPBC7', 'PIPPBC7'), ('PIPPBC7Camera', 1000000), ('PIPPBC7CenterX', CX2),
		('PIPPBC7CenterY', CY2), ('PIPPBC7RatioX', RX2), ('PIPPBC7RatioY', RY2)], New).
output_rule(o_perspective_cameras_simple, _, _, List, _, New) :-
	rule_configuration(o_perspective_cameras_simple),
	list_camera(List, C),
	is_perspective_camera(C),
	perspective_virtual_camera(C, _, _, _, _, _, _, _, _, AspectRatio),
	board_corners(C, P, [X1, Y1, X2, Y2, X3, Y3, X4, Y4]),
	replace_camera(List, P, List1),
	append(List1, [('EffectPCS1', 'PerspectivePCS1'), ('PerspectivePCS1X1', X1),
		('PerspectivePCS1Y1', Y1), ('PerspectivePCS1X2', X2), ('PerspectivePCS1Y2', Y2),
		('PerspectivePCS1X3', X3), ('PerspectivePCS1Y3', Y3), ('PerspectivePCS1X4', X4),
		('PerspectivePCS1Y4', Y4), ('PerspectivePCS1AspectRatio', AspectRatio)], New).
output_rule(o_logo, _, _, List, _, New) :-
	rule_configuration(o_logo, _, _, _, _, _),
	logo_allowed(List),
	findall(logo(C, X, Y, RX, RY), rule_configuration(o_logo, C, X, Y, RX, RY), Logos),
	logo_pairs(Logos, 1, Pairs),
	append(List, Pairs, New).
output_rule(o_logo1, _, _, List, _, New) :-
	rule_configuration(o_logo1, C, X, Y, RX, RY),
	logo_allowed(List),
	logo_pairs([logo(C, X, Y, RX, RY)], 1, Pairs),
	append(List, Pairs, New).
output_rule(o_logo2, _, _, List, _, New) :-
	rule_configuration(o_logo2, C, X, Y, RX, RY),
	logo_allowed(List),
	logo_pairs([logo(C, X, Y, RX, RY)], 2, Pairs),
	append(List, Pairs, New).
% The audio fade reads its two percentages under their plain names.
output_rule(o_summarization_fade_out, T, _, List, _, New) :-
	rule_configuration(o_summarization_fade_out, F),
	model_state(presentation),
	list_camera(List, -1),
	pred_last_output_parameters(T, -1, _, E, Previous),
	E < F,
	step(S),
	P is 100 * E / F,
	PEnd is min(100 * (E + S) / F, 100),
	append(Previous, [('Effect', 'Fade1'), ('Fade1Percent', P), ('Fade1Color', '0x00ffffff'),
		('AudioEffect', 'AudioFade1'), ('AudioFadePercentBegin', P), ('AudioFadePercentEnd', PEnd)],
		New).
% Applies only when the chosen camera itself is not empty: during a fade-out the
% list shows the previous shot, but the step still belongs to the empty camera.
output_rule(o_summarization_fade_in, T, Chosen, List, _, New) :-
	rule_configuration(o_summarization_fade_in, K),
	model_state(presentation),
	Chosen >= 0,
	list_camera(List, C),
	C >= 0,
	output(Te, -1, _),
	Te < T,
	!,
	findall(T1, ( output(T1, _, _), T1 > Te, T1 < T ), After),
	( min_list(After, First) -> J is T - First ; J = 0 ),
	J < K,
	step(S),
	P is 100 * (K - J) / K,
	PEnd is max(100 * (K - J - S) / K, 0),
	append(List, [('Effect', 'Fade1'), ('Fade1Percent', P), ('Fade1Color', '0x00ffffff'),
		('AudioEffect', 'AudioFade1'), ('AudioFadePercentBegin', P), ('AudioFadePercentEnd', PEnd)],
		New).

% The zoom of a cut between a camera and its cut-outs, or between two cut-outs of
% one camera; a rectified board takes no part.
zooming_moving(D, G, E, F, ZoomSwitch, _, Parent, R, CX, CY) :-
	E < F,
	switch_on(ZoomSwitch),
	cut_out(D, Parent, M, PX, PY),
	is_physical_camera(G),
	G =:= Parent,
	!,
	X is E / F,
	ease(X, L),
	zoom_in_values(L, M, PX, PY, R, CX, CY).
zooming_moving(D, G, E, F, ZoomSwitch, _, D, R, CX, CY) :-
	E < F,
	switch_on(ZoomSwitch),
	is_physical_camera(D),
	cut_out(G, Pg, M, PX, PY),
	Pg =:= D,
	!,
	X is 1 - E / F,
	ease(X, L),
	zoom_in_values(L, M, PX, PY, R, CX, CY).
zooming_moving(D, G, E, F, _, PanSwitch, Parent, R, CX, CY) :-
	E < F,
	switch_on(PanSwitch),
	D =\= G,
	cut_out(D, Parent, M, PX, PY),
	cut_out(G, Pg, M0, PX0, PY0),
	Pg =:= Parent,
	!,
	X is E / F,
	ease(X, L),
	R is (1 - L) * M0 + L * M,
	CX is (1 - L) * PX0 + L * PX,
	CY is (1 - L) * PY0 + L * PY.
zooming_moving(D, _, _, _, _, _, Parent, M, PX, PY) :-
	cut_out(D, Parent, M, PX, PY).
zoom_in_values(L, M, PX, PY, R, CX, CY) :-
	R is 1 + L * (M - 1),
	N is L * M / (L * (M - 1) + 1),
	CX is (1 - N) * 0.5 + N * PX,
	CY is (1 - N) * 0.5 + N * PY.
board_corners(Board, Parent, [X1, Y1, X2, Y2, X3, Y3, X4, Y4]) :-
	perspective_virtual_camera(Board, A1, B1, A2, B2, A3, B3, A4, B4, _),
	camera(Board, _, _, _, _, Parent, _),
	camera(Parent, W, H),
	X1 is A1 / W, Y1 is B1 / H,
	X2 is A2 / W, Y2 is B2 / H,
	X3 is A3 / W, Y3 is B3 / H,
	X4 is A4 / W, Y4 is B4 / H.
logo_allowed(List) :-
	model_state(presentation),
	list_camera(List, C),
	C >= 0.
logo_pairs([], _, []).
logo_pairs([logo(C, X, Y, RX, RY)|Logos], N, Pairs) :-
	atom_concat('EffectL', N, Effect),
	atom_concat('PIPL', N, Prefix),
	atom_concat(Prefix, 'Camera', NC),
	atom_concat(Prefix, 'CenterX', NX),
	atom_concat(Prefix, 'CenterY', NY),
	atom_concat(Prefix, 'RatioX', NRX),
	atom_concat(Prefix, 'RatioY', NRY),
	atom_concat(Prefix, 'Transparent', NT),
	Pairs = [(Effect, Prefix), (NC, C), (NX, X), (NY, Y), (NRX, RX), (NRY, RY), (NT, 1)|Rest],
	N1 is N + 1,
	logo_pairs(Logos, N1, Rest).

% ---------------------------------------------------------------------------
% Offline tools, called from a Prolog console
% ---------------------------------------------------------------------------

% The whole decision run; a step that fails changes nothing.
run :-
	init_main,
	run_main.
run_main :-
	run_main(_).
% Also gives the time during which a camera (not the empty one) is shown.
run_main(Length) :-
	begin(B),
	end(E),
	step(S),
	run_steps(B, E, S, 0, Length).
run_steps(T, E, S, Length0, Length) :-
	( T > E -> Length = Length0
	; ( main_step(T, _) -> true ; true ),
		( T < E, last_output(T, C), C >= 0 -> Length1 is Length0 + S ; Length1 = Length0 ),
		T1 is T + S,
		run_steps(T1, E, S, Length1, Length) ).
runf :-
	runf('output.pl').
runf(File) :-
	with_output_file(File, run).
with_output_file(File, Goal) :-
	setup_call_cleanup(open(File, write, Stream),
		with_output_stream(Stream, Goal),
		close(Stream)).
with_output_stream(Stream, Goal) :-
	current_output(Old),
	setup_call_cleanup(set_output(Stream), once(Goal), set_output(Old)).
summarization_step(From, To, Increment) :-
	forall(threshold_value(From, To, Increment, A),
		( atomic_list_concat([output_, A, '.pl'], File),
		with_output_file(File, summarization_run(A)) )).
threshold_value(From, To, Increment, A) :-
	Increment > 0,
	threshold_value_from(From, To, Increment, A).
threshold_value_from(A0, To, Increment, A) :-
	A0 =< To,
	( A = A0
	; A1 is A0 + Increment,
		threshold_value_from(A1, To, Increment, A) ).
summarization_run(A) :-
	init_main,
	forall(member(Key, [c_summarization1, c_summarization2, c_summarization3]),
		( retractall(temp_configuration(Key, _)),
		assertz(temp_configuration(Key, A)) )),
	run_main(Length),
	export(result, 0, [(treshold, A), (length, Length)]).

% The decisions of the run, oldest first, as Time-Camera: from the record of
% every decision since init_main (decision/2), since the garbage collector thins
% the history that the rules themselves use.
run_decisions(Decisions) :-
	findall(T-C, decision(T, C), Decisions0),
	( Decisions0 \== [] -> Decisions = Decisions0
	; findall(T-C, output(T, C, _), Newest),
		reverse(Newest, Decisions) ).
% Shots: runs of one camera, as shot(Start, Camera), oldest first.
run_shots(Shots) :-
	run_decisions(Decisions),
	collapse_shots(Decisions, none, Shots).
collapse_shots([], _, []).
collapse_shots([T-C|Ds], Last, Shots) :-
	( C == Last -> collapse_shots(Ds, Last, Shots)
	; Shots = [shot(T, C)|Shots1], collapse_shots(Ds, C, Shots1) ).
counter_clear(Names) :-
	forall(member(N, Names), ( retractall(eval_value(N, _)), assertz(eval_value(N, 0)) )).
counter_add(Name) :-
	( retract(eval_value(Name, V)) -> V1 is V + 1 ; V1 = 1 ),
	assertz(eval_value(Name, V1)).
counter(Name, V) :-
	( eval_value(Name, V0) -> V = V0 ; V = 0 ).
print_counters(Names) :-
	forall(member(N, Names), ( counter(N, V), write(N), write(' '), write(V), nl )).
print_percent(Name, Hits, All) :-
	write(Name),
	write('_percent '),
	( All =:= 0 -> write(error) ; P is 100 * Hits / All, write(P) ),
	nl.

evaluation_estf(Name) :-
	atom_concat(Name, '.est.txt', File),
	with_output_file(File, evaluation_est).
evaluation_est :-
	shot_counters(Names),
	counter_clear(Names),
	run_shots(Shots),
	step(S),
	count_shot_changes(Shots, none, S),
	print_counters(Names),
	counter(shot_count, Count),
	findall(V, ( member(N, [shot_short, shot_long, shot_vsp, shot_vpr, shot_move]), counter(N, V) ), Vs),
	sum_list(Vs, Sum),
	print_percent(shot_count, Sum, Count).
shot_counters([shot_count, shot_short, shot_long, shot_vsp, shot_vpr, shot_move]).
% Each change from shot F (before it the camera Before) to shot E at time T.
count_shot_changes([shot(Tf, F), shot(T, E)|Shots], Before, S) :-
	!,
	begin(B),
	end(End),
	( T > B, T =< End -> shot_change(T, F, E, Before, Tf, S) ; true ),
	count_shot_changes([shot(T, E)|Shots], F, S).
count_shot_changes(_, _, _).
shot_change(T, F, E, Before, Tf, S) :-
	counter_add(shot_count),
	Duration is T - S - Tf,
	( Duration =< 1000 -> counter_add(shot_short)
	; Duration >= 30000 -> counter_add(shot_long)
	; is_virtual_camera(F, P), is_virtual_camera(E, P) -> counter_add(shot_vsp)
	; is_virtual_camera(E, Pe), Pe \== F, Before \== E -> counter_add(shot_vpr)
	; E == 3, Before \== 3, T0 is T - Duration,
		\+ ( person(P2), visible_for_evaluation(T, P2, 3), visible_for_evaluation(T0, P2, F) ) ->
		counter_add(shot_move)
	; true ).
visible_for_evaluation(T, P, Camera) :-
	( fixed_visible(P, Camera, _) -> person_visible(T, P, Camera, V)
	; person_visible_in_windows(T, P, Camera, 520, 520, V) ),
	!,
	V > 0.

evaluation_techf(Name) :-
	atom_concat(Name, '.tech.txt', File),
	with_output_file(File, evaluation_tech).
evaluation_tech :-
	hit_counters(Hits, Misses),
	append(Hits, Misses, Names),
	counter_clear(Names),
	run_decisions(Decisions),
	movement_tables(Tables),
	findall(T, step_time(T), Steps),
	tech_steps(Steps, Decisions, none, Tables),
	print_counters(Names),
	forall(nth1(I, Hits, H),
		( nth1(I, Misses, M),
		counter(H, VH),
		counter(M, VM),
		All is VH + VM,
		print_percent(H, VH, All) )).
hit_counters([speaking_hit, speaking_hit2, moving_hit, moving_hit2, moving_hit3, moving_hit4],
		[speaking_miss, speaking_miss2, moving_miss, moving_miss2, moving_miss3, moving_miss4]).
% Walks the steps and the decisions together; Camera is the newest decision.
tech_steps([], _, _, _).
tech_steps([T|Ts], Decisions, Camera, Tables) :-
	newest_decision(Decisions, T, Camera, Camera1, Rest),
	( Camera1 \== none ->
		set_virtual_camera_time(T),
		tech_step(T, Camera1, Tables)
	; true ),
	tech_steps(Ts, Rest, Camera1, Tables).
newest_decision([T1-C|Ds], T, _, Camera, Rest) :-
	T1 =< T,
	!,
	newest_decision(Ds, T, C, Camera, Rest).
newest_decision(Ds, _, Camera, Camera, Ds).
tech_step(T, Camera, Tables) :-
	findall(P, ( person(P), is_speaking(T, P, _) ), Speaking),
	forall(member(P, Speaking),
		( visible_for_evaluation(T, P, Camera) -> counter_add(speaking_hit) ; counter_add(speaking_miss) )),
	( Speaking == [] -> true
	; member(P2, Speaking), visible_for_evaluation(T, P2, Camera) -> counter_add(speaking_hit2)
	; counter_add(speaking_miss2) ),
	movement_ranking(T, Tables, Ranked),
	( Ranked == [] -> true ; count_moving(Ranked, T, Camera, 1) ).
% Hit in counters Rank..4 for the first visible person of the ranking, misses below.
count_moving(Ranked, T, Camera, _) :-
	( nth1(Rank, Ranked, P), Rank =< 4, visible_for_evaluation(T, P, Camera) -> true ; Rank = 5 ),
	forall(between(1, 4, K),
		( moving_counter(K, Hit, Miss),
		( K >= Rank -> counter_add(Hit) ; counter_add(Miss) ) )).
moving_counter(1, moving_hit, moving_miss).
moving_counter(2, moving_hit2, moving_miss2).
moving_counter(3, moving_hit3, moving_miss3).
moving_counter(4, moving_hit4, moving_miss4).
% Per person and physical camera the prefix sums of head and hand movement over
% the steps, so that the 5 s windows cost the same at every step.
movement_tables(Tables) :-
	begin(B),
	end(E),
	step(S),
	N is (E - B) // S,
	findall(table(P, C, Kind, Term),
		( person(P), is_physical_camera(C), member(Kind, [head, hand]),
		movement_prefix(Kind, P, C, B, S, N, Term) ),
		Tables).
movement_prefix(Kind, P, C, B, S, N, Term) :-
	findall(D, ( between(0, N, K), T is B + K * S, ( move_value(Kind, T, C, P, D0) -> D = D0 ; D = 0 ) ), Ds),
	member(D1, Ds),
	D1 =\= 0,
	!,
	running_sums(Ds, 0, Sums),
	Term =.. [sums|Sums].
move_value(head, T, C, P, D) :-
	head_move(T, C, P, D),
	!.
move_value(hand, T, C, P, D) :-
	hand_move(T, C, P, D),
	!.
running_sums([], S, [S]).
running_sums([D|Ds], S, [S|Rest]) :-
	S1 is S + D,
	running_sums(Ds, S1, Rest).
% Sum of the values at indices From..To (clamped to the steps).
range_sum(Term, From, To, Sum) :-
	functor(Term, _, Arity),
	succ(Last1, Arity),
	succ(Last, Last1),
	F is max(From, 0),
	L is min(To, Last),
	( F > L -> Sum = 0
	; I0 is F + 1, I1 is L + 2, arg(I0, Term, A), arg(I1, Term, Z), Sum is Z - A ).
movement_ranking(T, Tables, Ranked) :-
	begin(B),
	step(S),
	K is (T - B) // S,
	Window is ceiling(5000 / S),
	findall(V-P,
		( person(P),
		findall(X, ( member(table(P, _, _, Term), Tables),
				range_sum(Term, K - Window + 1, K, Behind),
				range_sum(Term, K, K + Window - 1, Ahead),
				X is (Behind + Ahead) / 10000 ), Xs),
		Xs \== [],
		max_list(Xs, V),
		V > 0 ),
		Pairs),
	msort(Pairs, Ascending),
	reverse(Ascending, Descending),
	findall(P, member(_-P, Descending), Ranked).

test_person_rule(Rule, Person) :-
	test_person_rule(Rule, Person, '0x000000ff').
test_person_rule(Rule, Person, Colour) :-
	forall(step_time(T),
		( person_rule(Rule, T, Person, V) -> export(graph, T, [(color, Colour), (value, V)]) ; true )).
test_person_rulef(Rule, Person, Colour) :-
	atomic_list_concat([Rule, '_', Person, '_', '.pl'], File),
	with_output_file(File, test_person_rule(Rule, Person, Colour)).
test_person_activity(Person, Colour) :-
	forall(step_time(T),
		( ( person_activity(T, Person, A) -> true ; evaluate_person_activity(T, Person, A) ) ->
			export(graph, T, [(color, Colour), (value, A)])
		; true )).
test_person_activityf(Person, Colour) :-
	atomic_list_concat([activity_, Person, '.pl'], File),
	with_output_file(File, test_person_activity(Person, Colour)).
export_virtual_camera_rectangles :-
	forall(step_time(T),
		( set_virtual_camera_time(T),
		( camera(20202, X, Y, W, H, Parent, _) ->
			X1 is X + W,
			Y1 is Y + H,
			export(virtual_camera, T, [(camera, Parent), (object, 20202), (minx, X), (miny, Y),
				(maxx, X1), (maxy, Y1)])
		; true ) )).
export_all :-
	export_all('all_doz.pl', 'editing_doz.pl').
export_all(In, Out) :-
	consult(In),
	with_output_file(Out, listing),
	halt.
