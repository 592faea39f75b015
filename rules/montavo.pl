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
camera(Id, X, Y, W, H, Parent, VirtualId) :-
	virtual_camera(Parent, VirtualId, Zoom, CX, CY),
	camera(Parent, PW, PH),
	Id is Parent * 10000 + VirtualId,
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
% The samples of a window: T, T + Dir * step, ... while the remaining window is above 0.
sample_time(T, Dir, Window, T1) :-
	Window > 0,
	step(S),
	N is ceiling(Window / S) - 1,
	between(0, N, K),
	T1 is T + Dir * K * S.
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
	progress(importing, import_step).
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
import_event(head, T, L) :-
	import_box(L, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person),
	assertz(head(T, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person)),
	note_person(Person).
import_event(hand, T, L) :-
	import_box(L, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person),
	assertz(hand(T, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person)),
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
	assertz(teacher(T, Camera, Object, CX, CY, DX, DY, Size)).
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
	assertz(head_move(T, Camera, Person, D)).
assert_move(hand, T, Camera, Person, D) :-
	assertz(hand_move(T, Camera, Person, D)).
init_head :-
	( test_mode([realtime]) -> true
	; step(S), progress('generating head_move', forall(step_time(T), generate_all_head_move(T, S))) ).
init_hand :-
	( test_mode([realtime]) -> true
	; step(S), progress('generating head_move', forall(step_time(T), generate_all_hand_move(T, S))) ).

% ---------------------------------------------------------------------------
% Persons
% ---------------------------------------------------------------------------

generate_all_persons :-
	findall(P, ( start_speaking(_, P) ; stop_speaking(_, P)
			; hand(_, _, _, _, _, _, _, _, _, P) ; head(_, _, _, _, _, _, _, _, _, P) ), Ps0),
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
	findall(S, ( stop_speaking(S, P), S =< T, \+ start_speaking(S, P) ), Stops),
	( max_list(Stops, LastStop) -> true ; LastStop = none ),
	findall(B, ( start_speaking(B, P), B =< T, \+ stop_speaking(B, P),
			( LastStop == none -> true ; B > LastStop ) ), Starts),
	Starts \== [],
	min_list(Starts, B0),
	D is T - B0.
will_speak(T, P, D) :-
	\+ is_speaking(T, P, _),
	findall(C, ( start_speaking(C, P), C > T, \+ stop_speaking(C, P) ), Cs),
	Cs \== [],
	min_list(Cs, C0),
	\+ ( stop_speaking(X, P), X > T, X < C0, \+ start_speaking(X, P) ),
	D is C0 - T.
person_movement(T, P, State) :-
	findall(T0-S0, ( movement(T0, P, S0), T0 =< T ), L),
	L \== [],
	msort(L, Sorted),
	last(Sorted, _-State).
head_moves(T, P, Dir, Window, Camera, List) :-
	findall(D, ( sample_time(T, Dir, Window, T1), head_move(T1, Camera, P, D) ), List).
hand_moves(T, P, Dir, Window, Camera, List) :-
	findall(D, ( sample_time(T, Dir, Window, T1), hand_move(T1, Camera, P, D) ), List).
moves(head, T, P, Dir, Window, Camera, List) :-
	head_moves(T, P, Dir, Window, Camera, List).
moves(hand, T, P, Dir, Window, Camera, List) :-
	hand_moves(T, P, Dir, Window, Camera, List).
% Mean movement over both windows, mapped to 0..1 between Min and Max; the largest
% over the cameras that are their own parent.
moving_value(T, P, Kind, WPast, WFuture, Min, Max, V) :-
	findall(Vc,
		( camera(Camera, _, _, _, _, Camera, _),
		moves(Kind, T, P, 1, WFuture, Camera, Ahead),
		moves(Kind, T, P, -1, WPast, Camera, Behind),
		sum_list(Ahead, SA),
		sum_list(Behind, SB),
		R is (SA + SB) / (WFuture + WPast),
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
		F is E - D
	; is_speaking(T, P, G),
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
	head_mean(T, P, Parent, WPast, WFuture, AX, AY),
	X =< AX, AX < X + W,
	Y =< AY, AY < Y + H,
	( is_moving_virtual_camera_id(Camera) ->
		virtual_id(Camera, VirtualId),
		person_moving_id(P, VirtualId)
	; true ),
	Sx is 1 - abs(X + W / 2 - AX) / (W / 2),
	( Parent =:= 3 -> F = 0.5 ; F = 1 ),
	Sy is 1 - min((F * AY - Y) / H, 1),
	V is min((Sx + Sy) / 2, 1).
% Mean head centre of P in Camera over the samples ahead and behind (both include T).
head_mean(T, P, Camera, WPast, WFuture, AX, AY) :-
	findall(CX-CY,
		( ( sample_time(T, 1, WFuture, T1) ; sample_time(T, -1, WPast, T1) ),
		head(T1, Camera, _, CX, CY, _, _, _, _, P) ),
		Points),
	Points \== [],
	pairs_mean(Points, AX, AY).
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
	is_physical_camera(Camera),
	camera(Camera, X, Y, W, H),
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
	findall(T1-C1-P1, ( output(T1, C1, P1), T1 =< T ), [T0-C0-P0|Older]),
	run_start(Older, C0, T0, Start),
	Duration is T - Start,
	Camera = C0,
	Parameters = P0.
% The run of Camera begins after the newest earlier output with another camera.
run_start([], _, Start, Start).
run_start([T1-C1-_|Older], Camera, Start0, Start) :-
	( C1 == Camera -> run_start(Older, Camera, T1, Start) ; Start = Start0 ).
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
	findall(T1-C1-P1, ( output(T1, C1, P1), T1 =< T ), [T0-C0-P0|Older]),
	( C0 \== Candidate ->
		Previous = C0,
		Duration = 0,
		PreviousParameters = P0
	; previous_run(Older, C0, T0, Previous, Start, PreviousParameters),
		Duration is T - Start ).
previous_run([T1-C1-P1|Older], Camera, Start0, Previous, Start, Parameters) :-
	( C1 == Camera -> previous_run(Older, Camera, T1, Previous, Start, Parameters)
	; Previous = C1, Start = Start0, Parameters = P1 ).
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
	init_persons,
	init_virtual_cameras,
	init_person_activity,
	init_main.
init_main :-
	retractall(output(_, _, _)),
	retractall(temp_configuration(_, _)),
	retractall(last_output_actual(_, _, _)),
	set_model_state(undefined),
	( setup_events(List) -> export(setup, 0, List) ; true ),
	( test_mode([realtime, half_realtime]) -> retractall(person_activity(_, _, _)) ; true ).
setup_events(List) :-
	findall((Name, Value), rule_configuration(setup, Name, Value), List),
	List \== [].
real_time_generate(T) :-
	( test_mode([realtime]) ->
		generate_doz_heads(T),
		step(S),
		generate_all_head_move(T, S),
		generate_all_hand_move(T, S)
	; true ).
main_step(T, Output) :-
	real_time_generate(T),
	realtime_step(T, Output).
realtime_step(T, Output) :-
	evaluate_cameras(T, Scores),
	find_best_camera(T, Scores, Camera),
	insert_output(T, Camera, Scores, Output),
	record_output(T, Camera, Output).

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
	score_cameras(Cameras, T, [], Scores),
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
	Scores \== [],
	findall(S, member((_, S), Scores), Ss),
	max_list(Ss, Best),
	findall(C, ( member((C, S1), Scores), S1 =:= Best ), Tied),
	( Tied = [Camera] -> true
	; last_output_optimized(T, Current), memberchk(Current, Tied) -> Camera = Current
	; length(Tied, N), I is random(N), nth0(I, Tied, Camera) ).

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
output_rule(o_basic, _, Camera, _, _, [('Camera', Camera)]).
record_output(T, Camera, Output) :-
	\+ ( last_output_parameters(T, C0, P0), C0 == Camera, P0 == Output ),
	asserta(output(T, Camera, Output)),
	export(output, T, Output),
	flush_output.

% ---------------------------------------------------------------------------
% Garbage collector
% ---------------------------------------------------------------------------

% In the offline modes heads, movements and slides were made for the whole
% recording at init; they stay, so that a restart with init_main sees them again.
garbage_collector(T) :-
	rule_configuration(s_garbage_collector, Window),
	Cutoff is T - Window,
	( output(T1, _, _), T1 >= Cutoff ->
		forall(( output(T0, C0, P0), T0 < Cutoff ), retract(output(T0, C0, P0)))
	; true ),
	( test_mode([realtime]) ->
		( slide(T2, _), T2 >= Cutoff ->
			forall(( slide(T3, C3), T3 < Cutoff ), retract(slide(T3, C3)))
		; true ),
		forall(( head(T4, A1, A2, A3, A4, A5, A6, A7, A8, A9), T4 < Cutoff ),
			retract(head(T4, A1, A2, A3, A4, A5, A6, A7, A8, A9))),
		forall(( head_move(T5, B1, B2, B3), T5 < Cutoff ), retract(head_move(T5, B1, B2, B3))),
		forall(( hand_move(T6, D1, D2, D3), T6 < Cutoff ), retract(hand_move(T6, D1, D2, D3)))
	; true ).

% ---------------------------------------------------------------------------
% Virtual cameras
% ---------------------------------------------------------------------------

init_virtual_cameras :-
	( rule_configuration(s_fixed_virtual_cameras, _, _, _, _, _) ->
		progress('generating fixed virtual cameras', init_fixed_virtual_cameras)
	; true ).
init_fixed_virtual_cameras :-
	forall(rule_configuration(s_fixed_virtual_cameras, Parent, VirtualId, Zoom, CX, CY),
		( retractall(virtual_camera(Parent, VirtualId, _, _, _)),
		assertz(virtual_camera(Parent, VirtualId, Zoom, CX, CY)) )).
update_virtual_cameras(_).
set_virtual_camera_time(_).
